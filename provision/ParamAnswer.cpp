#include "provision/ParamAnswer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kavokey_mp.h"

namespace provision {

size_t TrimmedLength(const CK_UTF8CHAR *field, size_t width) {
    size_t length = width;
    while (length > 1 && field[length - 1] == ' ') --length;
    return length;
}

bool IsBlankTokenLabel(const CK_UTF8CHAR *label, size_t length) {
    static const char *const kBlankLabels[] = {"MirelLite-X", "MirelPro", "MirelPro-H"};
    for (const char *prefix : kBlankLabels) {
        size_t n = std::strlen(prefix);
        if (length >= n && std::memcmp(label, prefix, n) == 0) return true;
    }
    return false;
}

AnswerText DecimalText(CK_ULONG value) {
    AnswerText answer{};
    int n = std::snprintf(answer.text, sizeof(answer.text), "%d",
                          static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(value))));
    answer.length = n > 0 ? static_cast<size_t>(n) : 0;
    return answer;
}

AnswerText VersionText(CK_VERSION version) {
    AnswerText answer{};
    int n = std::snprintf(answer.text, sizeof(answer.text), "%d.%d", version.major, version.minor);
    answer.length = n > 0 ? static_cast<size_t>(n) : 0;
    return answer;
}

int PutAnswer(char *out, unsigned int *outLen, const void *answer, size_t length, bool terminate) {
    const size_t capacity = *outLen;
    if (length > capacity) {
        *outLen = 0;
        return KEY_ERR_PARAM;
    }
    std::memcpy(out, answer, length);
    if (terminate && length < capacity) out[length] = '\0';
    *outLen = static_cast<unsigned int>(length);
    return KEY_OK;
}

void PutEmptyAnswer(char *out, unsigned int *outLen) {
    std::memset(out, 0, *outLen);
    *outLen = 0;
}

}  // namespace provision
