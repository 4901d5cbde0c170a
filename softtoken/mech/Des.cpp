// Single and triple DES: key generation (with odd parity), ECB, CBC and
// CBC with padding. Single DES comes from OpenSSL's legacy provider.
#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/BlockCipher.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

bool ModeOf(CK_MECHANISM_TYPE mech, CipherMode &mode, bool &triple) {
    triple = true;
    switch (mech) {
        case CKM_DES_ECB:
            triple = false;
            mode = CipherMode::kEcb;
            return true;
        case CKM_DES_CBC:
            triple = false;
            mode = CipherMode::kCbc;
            return true;
        case CKM_DES_CBC_PAD:
            triple = false;
            mode = CipherMode::kCbcPad;
            return true;
        case CKM_DES3_ECB:
            mode = CipherMode::kEcb;
            return true;
        case CKM_DES3_CBC:
            mode = CipherMode::kCbc;
            return true;
        case CKM_DES3_CBC_PAD:
            mode = CipherMode::kCbcPad;
            return true;
        default:
            return false;
    }
}

// DES keys carry odd parity in the low bit of every byte.
void SetOddParity(Bytes &key) {
    for (unsigned char &b : key) {
        unsigned ones = 0;
        for (int i = 1; i < 8; ++i) ones += (b >> i) & 1;
        b = static_cast<unsigned char>((b & 0xFE) | ((ones & 1) ? 0 : 1));
    }
}

class DesFamily : public Handler {
public:
    CK_RV CheckParams(const CK_MECHANISM &m, CK_FLAGS use) const override {
        CipherMode mode;
        bool triple;
        if (!ModeOf(m.mechanism, mode, triple)) return Handler::CheckParams(m, use);
        return CheckModeParams(mode, m, 8);
    }
    CK_RV CheckKey(const CK_MECHANISM &m, const Object &key, CK_FLAGS) const override {
        CipherMode mode;
        bool triple;
        if (!ModeOf(m.mechanism, mode, triple)) return CKR_MECHANISM_INVALID;
        if (triple) return CheckSecretKey(key, {CKK_DES2, CKK_DES3});
        return CheckSecretKey(key, {CKK_DES});
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
               OperationPtr &out) const override {
        CipherMode mode;
        bool triple;
        if (!ModeOf(m.mechanism, mode, triple)) return CKR_MECHANISM_INVALID;
        CK_ULONG type = KeyType(*key);
        std::string name = type == CKK_DES ? "DES" : type == CKK_DES2 ? "DES-EDE" : "DES-EDE3";
        name += mode == CipherMode::kEcb ? "-ECB" : "-CBC";
        return StartBlockCipher(name, mode, m, KeyValue(*key), use == CKF_ENCRYPT, out);
    }
    CK_RV GenerateSecret(const CK_MECHANISM &m, const AttrMap &, CK_KEY_TYPE &type,
                         Bytes &value) const override {
        switch (m.mechanism) {
            case CKM_DES_KEY_GEN:
                type = CKK_DES;
                break;
            case CKM_DES2_KEY_GEN:
                type = CKK_DES2;
                break;
            case CKM_DES3_KEY_GEN:
                type = CKK_DES3;
                break;
            default:
                return CKR_MECHANISM_INVALID;
        }
        value = RandomBytes(FixedKeyLength(type));
        if (value.empty()) return CKR_FUNCTION_FAILED;
        SetOddParity(value);
        return CKR_OK;
    }
};

}  // namespace

const Handler &DesHandler() {
    static const DesFamily h;
    return h;
}

}  // namespace kst
