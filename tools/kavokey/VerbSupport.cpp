#include "VerbSupport.h"

#include <cstdlib>

#include "platform/BinaryStdio.h"

namespace kavokey {

OptionTaken TakeCardOption(const std::vector<std::string> &args, size_t &i, CardChoice &choice) {
    const std::string &a = args[i];
    if (i + 1 >= args.size()) return OptionTaken::No;
    if (a == "--label") {
        choice.label = args[++i];
        return OptionTaken::Yes;
    }
    if (a != "--index") return OptionTaken::No;
    const std::string &value = args[i + 1];
    char *end = nullptr;
    long n = std::strtol(value.c_str(), &end, 10);
    if (end == value.c_str() || *end != '\0' || n < 0 || n > 0x7FFFFFFF) {
        std::fprintf(stderr, "kavokey: bad index '%s'\n", value.c_str());
        return OptionTaken::Bad;
    }
    choice.index = static_cast<int>(n);
    ++i;
    return OptionTaken::Yes;
}

int OpenChosenCard(const CardChoice &choice, CardHandle *card) {
    if (!choice.label.empty()) return OpenSpecCard(card, choice.label.c_str());
    if (choice.index >= 0) return OpenCardByIndex(card, choice.index);
    return OpenCard(card);
}

int Fail(const char *what, int rc) {
    std::fprintf(stderr, "kavokey: %s failed: 0x%08X (%s)\n", what, static_cast<unsigned>(rc),
                 GetLastErrorMsg());
    return 1;
}

FILE *OpenInput(const std::string &path) {
    if (path != "-") return std::fopen(path.c_str(), "rb");
    platform::SetStdioBinary();
    return stdin;
}

FILE *OpenOutput(const std::string &path) {
    if (path != "-") return std::fopen(path.c_str(), "wb");
    platform::SetStdioBinary();
    return stdout;
}

bool ReadToEnd(FILE *in, std::vector<unsigned char> &data) {
    unsigned char chunk[8192];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    const bool ok = std::ferror(in) == 0;
    if (in != stdin) std::fclose(in);
    return ok;
}

bool WriteAndClose(FILE *out, const unsigned char *data, size_t len) {
    bool ok = std::fwrite(data, 1, len, out) == len;
    return (out == stdout ? std::fflush(out) : std::fclose(out)) == 0 && ok;
}

}  // namespace kavokey
