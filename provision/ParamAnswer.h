// Forms of the answers of the key parameter query, written into the
// caller's buffer strictly within the capacity the caller states.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>

namespace provision {

// Length of a blank-padded field once its trailing blanks are removed; the
// first position is never removed, so a blank field keeps one blank.
size_t TrimmedLength(const CK_UTF8CHAR *field, size_t width);

// Whether a label of a token without objects is answered as empty: labels
// that begin with one of the makers' blank-token labels.
bool IsBlankTokenLabel(const CK_UTF8CHAR *label, size_t length);

// Room for every decimal text of the query ("-2147483648", "255.255").
struct AnswerText {
    char text[16];
    size_t length;
};

// A token figure as the signed decimal text of its 32-bit value, so that
// both builds answer alike (CK_UNAVAILABLE_INFORMATION reads as -1).
AnswerText DecimalText(CK_ULONG value);
// A version as major.minor.
AnswerText VersionText(CK_VERSION version);

// Copies the answer's bytes; a decimal text keeps its zero terminator only
// when it fits. An answer longer than the capacity is refused
// (KEY_ERR_PARAM, length 0) and nothing is written.
int PutAnswer(char *out, unsigned int *outLen, const void *answer, size_t length, bool terminate);

// Empty answer: the buffer's first capacity bytes zeroed, length 0.
void PutEmptyAnswer(char *out, unsigned int *outLen);

}  // namespace provision
