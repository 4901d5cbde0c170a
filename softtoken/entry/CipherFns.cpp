// Single-part encryption and decryption: RSA PKCS#1 v1.5 and the ECB
// ciphers of the secret keys.
#include <cstring>

#include "softtoken/core/Attributes.h"
#include "softtoken/crypto/SymCipher.h"
#include "softtoken/entry/CryptOps.h"

using namespace kst;

namespace {

CK_RV SymRun(const CryptOp &op, bool encrypt, const unsigned char *in, CK_ULONG inLen,
             unsigned char *out, CK_ULONG *outLen, bool &done) {
    size_t block = 0;
    SymMechanism(op.mech, block);
    done = true;
    if (inLen % block) return encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    bool proceed = false;
    CK_RV rv = CheckOutput(out, outLen, inLen, proceed);
    if (!proceed) {
        done = false;
        return rv;
    }
    CK_ULONG keyType = 0;
    GetUlong(op.key->attrs, CKA_KEY_TYPE, keyType);
    return SymCrypt(op.mech, keyType, op.key->attrs.at(CKA_VALUE), encrypt, in, inLen, out);
}

// Runs one single-part cipher call. The operation ends unless the caller
// only asked for the output length or gave too small a buffer.
CK_RV Cipher(Module &m, CK_SESSION_HANDLE h, bool encrypt, const unsigned char *in, CK_ULONG inLen,
             unsigned char *out, CK_ULONG *outLen) {
    Session *s = nullptr;
    CryptOp *op = nullptr;
    OpSlot slot = encrypt ? &Session::encrypt : &Session::decrypt;
    CK_RV rv = ActiveOp(m, h, slot, s, op);
    if (rv != CKR_OK) return rv;
    bool done = true;
    if ((!in && inLen) || !outLen) {
        rv = CKR_ARGUMENTS_BAD;
    } else if (inLen > kMaxDataLen) {
        rv = encrypt ? CKR_DATA_LEN_RANGE : CKR_ENCRYPTED_DATA_LEN_RANGE;
    } else if (op->mech != CKM_RSA_PKCS) {
        rv = SymRun(*op, encrypt, in, inLen, out, outLen, done);
    } else {
        const RsaKey &key = *op->key->rsa;
        size_t k = key.ModulusBytes();
        if (encrypt && inLen > k - 11) {
            rv = CKR_DATA_LEN_RANGE;
        } else if (!encrypt && inLen != k) {
            rv = CKR_ENCRYPTED_DATA_LEN_RANGE;
        } else if (encrypt) {
            bool proceed = false;
            rv = CheckOutput(out, outLen, k, proceed);
            if (proceed) {
                size_t n = 0;
                rv = key.Encrypt(in, inLen, out, n);
                if (rv == CKR_OK) *outLen = static_cast<CK_ULONG>(n);
            } else {
                done = false;
            }
        } else if (!out) {
            *outLen = static_cast<CK_ULONG>(k);  // an upper bound of the plain text
            done = false;
        } else {
            Bytes plain(k);
            size_t n = 0;
            rv = key.Decrypt(in, inLen, plain.data(), n);
            if (rv == CKR_OK && *outLen < n) {
                *outLen = static_cast<CK_ULONG>(n);
                rv = CKR_BUFFER_TOO_SMALL;
                done = false;
            } else if (rv == CKR_OK) {
                if (n) std::memcpy(out, plain.data(), n);
                *outLen = static_cast<CK_ULONG>(n);
            }
            Wipe(plain);
        }
    }
    if (done) (s->*slot).reset();
    return rv;
}

}  // namespace

extern "C" {

CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                    CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_EncryptInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_ENCRYPT, &Session::encrypt);
    });
}

CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
    return RunEntry("C_Encrypt", Needs::kInit, [&](Module &m) {
        return Cipher(m, hSession, true, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
    });
}

CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                    CK_OBJECT_HANDLE hKey) {
    return RunEntry("C_DecryptInit", [&](Module &m) {
        return StartOp(m, hSession, pMechanism, hKey, CKF_DECRYPT, &Session::decrypt);
    });
}

CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,
                CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
    return RunEntry("C_Decrypt", Needs::kInit, [&](Module &m) {
        return Cipher(m, hSession, false, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
    });
}

}  // extern "C"
