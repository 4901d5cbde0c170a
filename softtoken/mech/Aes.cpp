// AES: key generation (CKA_VALUE_LEN of 16, 24 or 32 bytes), ECB, CBC,
// CBC with padding and counter mode.
#include "softtoken/core/Attributes.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/BlockCipher.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

bool ModeOf(CK_MECHANISM_TYPE mech, CipherMode &mode) {
    switch (mech) {
        case CKM_AES_ECB:
            mode = CipherMode::kEcb;
            return true;
        case CKM_AES_CBC:
            mode = CipherMode::kCbc;
            return true;
        case CKM_AES_CBC_PAD:
            mode = CipherMode::kCbcPad;
            return true;
        case CKM_AES_CTR:
            mode = CipherMode::kCtr;
            return true;
        default:
            return false;
    }
}

const char *ModeName(CipherMode mode) {
    switch (mode) {
        case CipherMode::kEcb:
            return "-ECB";
        case CipherMode::kCtr:
            return "-CTR";
        default:
            return "-CBC";
    }
}

class AesFamily : public Handler {
public:
    CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS use) const override {
        CipherMode mode;
        if (!ModeOf(m.mechanism, mode)) return Handler::CheckParams(m, use);
        return CheckModeParams(mode, m, 16);
    }
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS) const override {
        return CheckSecretKey(key, {CKK_AES});
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
               OperationPtr &out) const override {
        CipherMode mode;
        if (!ModeOf(m.mechanism, mode)) return CKR_MECHANISM_INVALID;
        const Bytes &value = KeyValue(*key);
        std::string name = "AES-" + std::to_string(value.size() * 8) + ModeName(mode);
        return StartBlockCipher(name, mode, m, value, use == CKF_ENCRYPT, out);
    }
    CK_RV GenerateSecret(const CK_MECHANISM &, const AttrMap &tmpl, CK_KEY_TYPE &type,
                         Bytes &value) const override {
        CK_ULONG len = 0;
        if (!GetUlong(tmpl, CKA_VALUE_LEN, len)) return CKR_TEMPLATE_INCOMPLETE;
        if (!SecretLengthFits(CKK_AES, len)) return CKR_ATTRIBUTE_VALUE_INVALID;
        type = CKK_AES;
        value = RandomBytes(len);
        return value.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
    }
};

}  // namespace

const Handler &AesHandler() {
    static const AesFamily h;
    return h;
}

}  // namespace kst
