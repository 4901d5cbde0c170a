// The maker's block cipher, mechanism 0x80000024 with key type 0x80000021
// and its key generation 0x80000021: this stand-in runs it as SM4-ECB
// (128-bit key and block), single and multi-part.
#include "kavocsp11/module_ext.h"
#include "softtoken/crypto/Ossl.h"
#include "softtoken/mech/BlockCipher.h"
#include "softtoken/mech/Handler.h"

namespace kst {

namespace {

class MakerCipher : public Handler {
public:
    CK_RV CheckKey(const CK_MECHANISM &, const Object &key, CK_FLAGS) const override {
        return CheckSecretKey(key, {CKK_KAVO_SSF});
    }
    CK_RV Init(const CK_MECHANISM &m, const ObjectPtr &key, CK_FLAGS use,
               OperationPtr &out) const override {
        return StartBlockCipher("SM4-ECB", CipherMode::kEcb, m, KeyValue(*key), use == CKF_ENCRYPT,
                                out);
    }
    CK_RV GenerateSecret(const CK_MECHANISM &, const AttrMap &, CK_KEY_TYPE &type,
                         Bytes &value) const override {
        type = CKK_KAVO_SSF;
        value = RandomBytes(FixedKeyLength(type));
        return value.empty() ? CKR_FUNCTION_FAILED : CKR_OK;
    }
};

}  // namespace

const Handler &MakerCipherHandler() {
    static const MakerCipher h;
    return h;
}

}  // namespace kst
