// The prompt program's line codec: any text either is refused as hex or
// decodes to bytes that encode back to the same text (any case); any bytes
// encode to a text that decodes back to them.
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/posix/PromptCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *text = reinterpret_cast<const char *>(data);
    std::vector<char> out;
    if (ui::posix::HexDecode(text, size, out)) {
        std::string again = ui::posix::HexEncode(out.data(), out.size());
        if (again.size() != size) std::abort();
        for (size_t i = 0; i < size; ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) !=
                std::tolower(static_cast<unsigned char>(again[i])))
                std::abort();
    }
    std::string hex = ui::posix::HexEncode(text, size);
    std::vector<char> back;
    if (!ui::posix::HexDecode(hex.data(), hex.size(), back) ||
        back != std::vector<char>(text, text + size))
        std::abort();
    return 0;
}
