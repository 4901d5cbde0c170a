// How the objects of a key container are named on the token: the container
// attribute and the two forms of CKA_ID (ExternID "<name><keyspec>\0" and the
// one-byte StandedID).
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>

#include "kavocsp11/module_ext.h"

namespace keys {

// A name the container attribute can be taken from: not null, and a length
// that is neither negative nor so large that the terminator cannot be counted.
bool IsValidContainer(const char *containerName, int containerNameLen);

// The ExternID: the text of "%s%d" for the name and the key spec's low byte
// (unsigned, in decimal), with its terminating zero. Sized from the name.
class ExternId {
public:
    ExternId(const char *containerName, int keySpec);
    void *Value() { return &m_text[0]; }
    CK_ULONG Length() const { return static_cast<CK_ULONG>(m_text.size() + 1); }

private:
    std::string m_text;
};

// The StandedID: one byte holding the key spec.
inline unsigned char StandedId(int keySpec) { return static_cast<unsigned char>(keySpec); }

// The value of CKA_VENDOR_CONTAINER: the name and its terminating zero,
// containerNameLen + 1 bytes as the caller states the length.
inline CK_ATTRIBUTE ContainerAttribute(const char *containerName, int containerNameLen) {
    return CK_ATTRIBUTE{CKA_VENDOR_CONTAINER, const_cast<char *>(containerName),
                        static_cast<CK_ULONG>(containerNameLen) + 1};
}

}  // namespace keys
