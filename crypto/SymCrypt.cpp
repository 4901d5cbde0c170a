// ECB ciphering with a secret key of the token; the library adds and removes
// the block padding around the token's operation.
#include "crypto/SymMechanism.h"
#include "crypto/WorkBuffer.h"
#include "token/Pkcs11Layer.h"

namespace {

// The single-part call of the operation in progress.
using CipherFn = CK_RV (CModuleCalls::*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                         CK_ULONG_PTR) const;

// A length query or a CKR_BUFFER_TOO_SMALL answer leaves the operation
// active, and the session then refuses the next init. This ends it with a
// full call into a scratch buffer that is wiped afterwards.
void FinishOperation(const CModuleCalls &calls, CipherFn fn, CK_SESSION_HANDLE hSession,
                     unsigned char *data, CK_ULONG dataLen, CK_ULONG need) {
    CWorkBuffer scratch(need ? need : 1);
    if (!scratch.IsValid()) return;
    CK_ULONG got = scratch.Size();
    (calls.*fn)(hSession, data, dataLen, scratch.Data(), &got);
}

}  // namespace

int CPkcs11Layer::SymCrypt(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey,
                           CK_MECHANISM_TYPE mechanism, int encrypt, const unsigned char *in,
                           unsigned long inLen, unsigned char *out, unsigned long *outLen) {
    return LayerOp([&]() -> int {
        const unsigned long block = SymBlockSize(mechanism);
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;
        if (in == nullptr || out == nullptr || outLen == nullptr) return KEY_ERR_PARAM;

        CK_MECHANISM mech = {mechanism, nullptr, 0};
        const CModuleCalls &f = m_module;

        if (encrypt) {
            if (inLen > static_cast<unsigned long>(-1) - block) return KEY_ERR_PARAM;
            unsigned long padded = (inLen / block + 1) * block;
            CWorkBuffer work(padded);
            if (!work.IsValid()) return static_cast<int>(CKR_HOST_MEMORY);

            CK_RV rv = f.C_EncryptInit(hSession, &mech, hKey);
            if (rv != CKR_OK) return static_cast<int>(rv);
            PadData(block, in, inLen, work.Data(), &padded);

            CK_ULONG need = 0;
            rv = f.C_Encrypt(hSession, work.Data(), padded, nullptr, &need);
            if (rv != CKR_OK) return static_cast<int>(rv);
            if (need > *outLen) {
                FinishOperation(f, &CModuleCalls::C_Encrypt, hSession, work.Data(), padded, need);
                return KEY_ERR_PARAM;
            }
            CK_ULONG written = *outLen;
            rv = f.C_Encrypt(hSession, work.Data(), padded, out, &written);
            if (rv == CKR_BUFFER_TOO_SMALL)
                FinishOperation(f, &CModuleCalls::C_Encrypt, hSession, work.Data(), padded,
                                written);
            if (rv != CKR_OK) return static_cast<int>(rv);
            *outLen = written;
            return KEY_OK;
        }

        // At least one byte, so that an empty input is a real call, not a
        // length query that would leave the operation open.
        CWorkBuffer work(inLen ? inLen : 1);
        if (!work.IsValid()) return static_cast<int>(CKR_HOST_MEMORY);
        CK_RV rv = f.C_DecryptInit(hSession, &mech, hKey);
        if (rv != CKR_OK) return static_cast<int>(rv);
        CK_ULONG got = inLen;
        unsigned char *cipher = const_cast<unsigned char *>(in);
        rv = f.C_Decrypt(hSession, cipher, inLen, work.Data(), &got);
        if (rv == CKR_BUFFER_TOO_SMALL)
            FinishOperation(f, &CModuleCalls::C_Decrypt, hSession, cipher, inLen, got);
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (got > inLen) return KEY_ERR_PARAM;
        return UnpadData(block, work.Data(), got, out, outLen);
    });
}
