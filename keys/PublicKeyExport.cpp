// Export of a key container's RSA public key as a DER RSAPublicKey, built
// from the modulus and exponent of the token's public key object.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "keys/RsaKeyCodec.h"
#include "token/Pkcs11Layer.h"

namespace {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using AttributeBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// The C runtime's error number when an allocation fails (ENOMEM where it
// says nothing). Not the system's last error: the Windows heap does not set
// it on failure, so it could be stale, or 0, which would read as success.
int AllocationError() { return errno != 0 ? errno : ENOMEM; }

}  // namespace

int CPkcs11Layer::ExportPublicKey(CK_SESSION_HANDLE hSession, int keySpec,
                                  const char *containerName, int containerNameLen,
                                  unsigned char *pubKey, unsigned int *pubKeyLen) {
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (pubKeyLen == nullptr) return KEY_ERR_PARAM;

        CK_OBJECT_HANDLE hKey = CK_INVALID_HANDLE;
        int rv = FindPublicKeyObject(hSession, &hKey, keySpec, containerName, containerNameLen);
        if (rv != KEY_OK) return rv;

        CK_ATTRIBUTE tmpl[] = {
            {CKA_MODULUS_BITS, nullptr, 0},
            {CKA_MODULUS, nullptr, 0},
            {CKA_PUBLIC_EXPONENT, nullptr, 0},
        };
        if (m_module.C_GetAttributeValue(hSession, hKey, tmpl, std::size(tmpl)) != CKR_OK)
            return LAYER_ERR_NOT_FOUND;

        AttributeBuffer buffers[std::size(tmpl)];
        for (size_t i = 0; i < std::size(tmpl); ++i) {
            errno = 0;
            size_t size = tmpl[i].ulValueLen > 0 ? static_cast<size_t>(tmpl[i].ulValueLen) : 1;
            buffers[i].reset(static_cast<unsigned char *>(std::calloc(size, 1)));
            if (!buffers[i]) return AllocationError();
            tmpl[i].pValue = buffers[i].get();
        }
        if (m_module.C_GetAttributeValue(hSession, hKey, tmpl, std::size(tmpl)) != CKR_OK)
            return LAYER_ERR_NOT_FOUND;
        const CK_ATTRIBUTE &modulus = tmpl[1];
        const CK_ATTRIBUTE &exponent = tmpl[2];
        if (modulus.pValue == nullptr || modulus.ulValueLen == 0) return LAYER_ERR_NOT_FOUND;

        std::vector<unsigned char> der;
        if (!keys::EncodeRsaPublicKey(
                static_cast<const unsigned char *>(modulus.pValue), modulus.ulValueLen,
                static_cast<const unsigned char *>(exponent.pValue), exponent.ulValueLen, der) ||
            der.empty())
            return LAYER_ERR_NOT_FOUND;

        if (*pubKeyLen < der.size() || pubKey == nullptr) {
            *pubKeyLen = 0;
            return LAYER_ERR_NOT_FOUND;
        }
        *pubKeyLen = static_cast<unsigned int>(der.size());
        std::memcpy(pubKey, der.data(), der.size());
        return KEY_OK;
    });
}
