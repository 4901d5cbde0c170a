#include "softtoken/mech/Operation.h"

#include "softtoken/crypto/Ossl.h"

namespace kst {

CK_RV CheckOutput(const unsigned char *out, CK_ULONG *outLen, size_t need, bool &proceed) {
    proceed = false;
    if (!outLen) return CKR_ARGUMENTS_BAD;
    CK_ULONG have = *outLen;
    *outLen = static_cast<CK_ULONG>(need);
    if (!out) return CKR_OK;
    if (have < need) return CKR_BUFFER_TOO_SMALL;
    proceed = true;
    return CKR_OK;
}

// The defaults serve streaming mechanisms whose output size is known
// before the work (digests, signatures): the single-part form is one
// update and the final step.
CK_RV Operation::Once(const unsigned char *in, size_t inLen, unsigned char *out, CK_ULONG *outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    if (out) {
        // A length query first tells the size without consuming the data.
        CK_ULONG have = *outLen;
        CK_RV rv = Final(nullptr, outLen);
        if (rv != CKR_OK) return rv;
        if (have < *outLen) return CKR_BUFFER_TOO_SMALL;
        *outLen = have;
        rv = Absorb(in, inLen);
        if (rv != CKR_OK) return rv;
    }
    return Final(out, outLen);
}

CK_RV Operation::VerifyOnce(const unsigned char *in, size_t inLen, const unsigned char *sig,
                            size_t sigLen) {
    CK_RV rv = Absorb(in, inLen);
    return rv == CKR_OK ? VerifyFinal(sig, sigLen) : rv;
}

CK_RV Operation::Update(const unsigned char *, size_t, unsigned char *, CK_ULONG *) {
    return CKR_FUNCTION_NOT_SUPPORTED;
}
CK_RV Operation::Absorb(const unsigned char *, size_t) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV Operation::Final(unsigned char *, CK_ULONG *) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV Operation::VerifyFinal(const unsigned char *, size_t) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV WholeMessageOp::Absorb(const unsigned char *in, size_t inLen) {
    if (inLen > kMaxDataLen - m_data.size()) return CKR_DATA_LEN_RANGE;
    m_data.insert(m_data.end(), in, in + inLen);
    return CKR_OK;
}

CK_RV WholeMessageOp::Update(const unsigned char *in, size_t inLen, unsigned char *out,
                             CK_ULONG *outLen) {
    if (!outLen) return CKR_ARGUMENTS_BAD;
    *outLen = 0;  // everything comes out of the final step
    return out ? Absorb(in, inLen) : CKR_OK;
}

WholeMessageOp::~WholeMessageOp() { Wipe(m_data); }

}  // namespace kst
