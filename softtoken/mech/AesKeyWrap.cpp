// AES key wrap: CKM_AES_KEY_WRAP (RFC 3394, key values in 8-byte steps)
// and CKM_AES_KEY_WRAP_PAD (RFC 5649, any length), each with its default
// initial value or one the caller gives.
#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/BlockCipher.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

bool Padded(const CK_MECHANISM &m) { return m.mechanism == CKM_AES_KEY_WRAP_PAD; }

// Runs the wrap cipher once over the input; out holds inLen + 16 bytes.
CK_RV RunWrap(const CK_MECHANISM &m, const Bytes &key, bool wrap, const unsigned char *in,
              size_t inLen, Bytes &out) {
    std::string name =
        "AES-" + std::to_string(key.size() * 8) + (Padded(m) ? "-WRAP-PAD" : "-WRAP");
    EVP_CIPHER *cipher = FetchCipher(name);
    if (!cipher) return CKR_MECHANISM_INVALID;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return CKR_HOST_MEMORY;
    EVP_CIPHER_CTX_set_flags(ctx.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    const auto *iv = static_cast<const unsigned char *>(m.pParameter);
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key.data(), iv, wrap ? 1 : 0, nullptr) != 1)
        return CKR_FUNCTION_FAILED;
    out.assign(inLen + 16, 0);
    int n = 0, tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(inLen)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail) != 1) {
        Wipe(out);
        return wrap ? CKR_FUNCTION_FAILED : CKR_WRAPPED_KEY_INVALID;
    }
    out.resize(static_cast<size_t>(n + tail));
    return CKR_OK;
}

class AesKeyWrap : public Handler {
public:
    CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS) const override {
        size_t ivLen = Padded(m) ? 4 : 8;
        if (!m.pParameter && !m.ulParameterLen) return CKR_OK;
        return m.pParameter && m.ulParameterLen == ivLen ? CKR_OK : CKR_MECHANISM_PARAM_INVALID;
    }
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS) const override {
        return CheckSecretKey(key, {CKK_AES});
    }
    CK_RV Wrap(const CK_MECHANISM &m, const Object &wrappingKey, const Bytes &value,
               unsigned char *out, CK_ULONG *outLen) const override {
        size_t len = value.size();
        if (len > kMaxDataLen) return CKR_KEY_SIZE_RANGE;
        if (!Padded(m) && (len % 8 || len < 16)) return CKR_KEY_SIZE_RANGE;
        size_t need = (len + 7) / 8 * 8 + 8;
        bool proceed = false;
        CK_RV rv = CheckOutput(out, outLen, need, proceed);
        if (!proceed) return rv;
        Bytes wrapped;
        rv = RunWrap(m, KeyValue(wrappingKey), true, value.data(), len, wrapped);
        if (rv != CKR_OK) return rv;
        std::copy(wrapped.begin(), wrapped.end(), out);
        *outLen = static_cast<CK_ULONG>(wrapped.size());
        return CKR_OK;
    }
    CK_RV Unwrap(const CK_MECHANISM &m, const Object &unwrappingKey, const unsigned char *in,
                 size_t inLen, Bytes &value) const override {
        if (inLen % 8 || inLen < (Padded(m) ? 16u : 24u) || inLen > kMaxDataLen)
            return CKR_WRAPPED_KEY_LEN_RANGE;
        return RunWrap(m, KeyValue(unwrappingKey), false, in, inLen, value);
    }
};

}  // namespace

const Handler &AesKeyWrapHandler() {
    static const AesKeyWrap h;
    return h;
}

}  // namespace kst
