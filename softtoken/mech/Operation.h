// An operation in progress in a session (one per C_*Init): the mechanism,
// the key snapshot taken at init time, the mechanism's parameters as the
// handler parsed them, and whatever multi-part state the mechanism keeps.
#pragma once

#include <memory>

#include "softtoken/core/Object.h"

namespace kst {

// Largest data an operation accepts in one call and in total.
constexpr CK_ULONG kMaxDataLen = 256u * 1024 * 1024;

// Output convention of the functions that return a byte string: a null
// buffer asks for the length, a short one gets CKR_BUFFER_TOO_SMALL.
// Either way the operation stays active; true means go on and write.
CK_RV CheckOutput(const unsigned char *out, CK_ULONG *outLen, size_t need, bool &proceed);

// True when a result leaves the operation active: a length query answered
// or a buffer too small. Every other result ends it.
inline bool KeepsOperation(CK_RV rv, const unsigned char *out) {
    return (rv == CKR_OK && !out) || rv == CKR_BUFFER_TOO_SMALL;
}

class Operation {
public:
    virtual ~Operation() = default;
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

    CK_MECHANISM_TYPE mech = 0;
    ObjectPtr key;  // null for a digest
    // Set by the first update; the single-part forms are refused after it.
    bool multiPart = false;

    // Single-part forms: C_Encrypt, C_Decrypt, C_Sign, C_Digest.
    virtual CK_RV Once(const unsigned char *in, size_t inLen, unsigned char *out, CK_ULONG *outLen);
    // C_Verify.
    virtual CK_RV VerifyOnce(const unsigned char *in, size_t inLen, const unsigned char *sig,
                             size_t sigLen);
    // C_EncryptUpdate, C_DecryptUpdate: input that gives output.
    virtual CK_RV Update(const unsigned char *in, size_t inLen, unsigned char *out,
                         CK_ULONG *outLen);
    // C_SignUpdate, C_VerifyUpdate, C_DigestUpdate, C_DigestKey.
    virtual CK_RV Absorb(const unsigned char *in, size_t inLen);
    // C_EncryptFinal, C_DecryptFinal, C_SignFinal, C_DigestFinal.
    virtual CK_RV Final(unsigned char *out, CK_ULONG *outLen);
    // C_VerifyFinal.
    virtual CK_RV VerifyFinal(const unsigned char *sig, size_t sigLen);

protected:
    Operation() = default;
};

using OperationPtr = std::unique_ptr<Operation>;

// A mechanism that works on the whole message at once (raw RSA, PSS on a
// hash, OAEP): updates collect the data, the final step does the work.
class WholeMessageOp : public Operation {
public:
    CK_RV Once(const unsigned char *in, size_t inLen, unsigned char *out,
               CK_ULONG *outLen) override {
        return Compute(in, inLen, out, outLen);
    }
    CK_RV VerifyOnce(const unsigned char *in, size_t inLen, const unsigned char *sig,
                     size_t sigLen) override {
        return Check(in, inLen, sig, sigLen);
    }
    CK_RV Update(const unsigned char *in, size_t inLen, unsigned char *out,
                 CK_ULONG *outLen) override;
    CK_RV Absorb(const unsigned char *in, size_t inLen) override;
    CK_RV Final(unsigned char *out, CK_ULONG *outLen) override {
        return Compute(m_data.data(), m_data.size(), out, outLen);
    }
    CK_RV VerifyFinal(const unsigned char *sig, size_t sigLen) override {
        return Check(m_data.data(), m_data.size(), sig, sigLen);
    }
    ~WholeMessageOp() override;

protected:
    // The output of the whole message, with the output convention above.
    virtual CK_RV Compute(const unsigned char *in, size_t inLen, unsigned char *out,
                          CK_ULONG *outLen) = 0;
    virtual CK_RV Check(const unsigned char *, size_t, const unsigned char *, size_t) {
        return CKR_FUNCTION_FAILED;
    }

private:
    Bytes m_data;
};

}  // namespace kst
