#include "softtoken/core/Mechanisms.h"

#include <algorithm>

#include "kavocsp11/module_ext.h"

namespace kst {

namespace {

// These groups hold the uses a row grants. MechanismFor looks for an overlap with the wanted use,
// so adding a flag here opens that operation for each row built from the group.
constexpr CK_FLAGS kCipher = CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS kSig = CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS kWrapping = CKF_WRAP | CKF_UNWRAP;
// Named prime curves, points given and returned uncompressed.
constexpr CK_FLAGS kEc = CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;

// Sizes of RSA and EC keys and of generic secret key generation are in
// bits, the others in bytes; digests take no key.
const MechanismRow kMechs[] = {
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 4096, CKF_GENERATE_KEY_PAIR, false, RsaPkcsHandler, kNoHash},
    {CKM_RSA_PKCS, 512, 4096, kCipher | kSig | kWrapping, false, RsaPkcsHandler, kNoHash},
    {CKM_SHA1_RSA_PKCS, 512, 4096, kSig, false, RsaPkcsHandler, CKM_SHA_1},
    {CKM_SHA224_RSA_PKCS, 512, 4096, kSig, false, RsaPkcsHandler, CKM_SHA224},
    {CKM_SHA256_RSA_PKCS, 512, 4096, kSig, false, RsaPkcsHandler, CKM_SHA256},
    {CKM_SHA384_RSA_PKCS, 512, 4096, kSig, false, RsaPkcsHandler, CKM_SHA384},
    {CKM_SHA512_RSA_PKCS, 512, 4096, kSig, false, RsaPkcsHandler, CKM_SHA512},
    {CKM_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, kNoHash},
    {CKM_SHA1_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, CKM_SHA_1},
    {CKM_SHA224_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, CKM_SHA224},
    {CKM_SHA256_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, CKM_SHA256},
    {CKM_SHA384_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, CKM_SHA384},
    {CKM_SHA512_RSA_PKCS_PSS, 512, 4096, kSig, false, RsaPssHandler, CKM_SHA512},
    {CKM_RSA_PKCS_OAEP, 512, 4096, kCipher | kWrapping, false, RsaOaepHandler, kNoHash},
    {CKM_EC_KEY_PAIR_GEN, 256, 384, CKF_GENERATE_KEY_PAIR | kEc, false, EcdsaHandler, kNoHash},
    {CKM_ECDSA, 256, 384, kSig | kEc, false, EcdsaHandler, kNoHash},
    {CKM_ECDSA_SHA1, 256, 384, kSig | kEc, false, EcdsaHandler, CKM_SHA_1},
    {CKM_ECDSA_SHA224, 256, 384, kSig | kEc, false, EcdsaHandler, CKM_SHA224},
    {CKM_ECDSA_SHA256, 256, 384, kSig | kEc, false, EcdsaHandler, CKM_SHA256},
    {CKM_ECDSA_SHA384, 256, 384, kSig | kEc, false, EcdsaHandler, CKM_SHA384},
    {CKM_ECDSA_SHA512, 256, 384, kSig | kEc, false, EcdsaHandler, CKM_SHA512},
    {CKM_DES_KEY_GEN, 8, 8, CKF_GENERATE, false, DesHandler, kNoHash},
    {CKM_DES_ECB, 8, 8, kCipher, false, DesHandler, kNoHash},
    {CKM_DES_CBC, 8, 8, kCipher, false, DesHandler, kNoHash},
    {CKM_DES_CBC_PAD, 8, 8, kCipher, false, DesHandler, kNoHash},
    {CKM_DES2_KEY_GEN, 16, 16, CKF_GENERATE, false, DesHandler, kNoHash},
    {CKM_DES3_KEY_GEN, 24, 24, CKF_GENERATE, false, DesHandler, kNoHash},
    {CKM_DES3_ECB, 16, 24, kCipher, false, DesHandler, kNoHash},
    {CKM_DES3_CBC, 16, 24, kCipher, false, DesHandler, kNoHash},
    {CKM_DES3_CBC_PAD, 16, 24, kCipher, false, DesHandler, kNoHash},
    {CKM_AES_KEY_GEN, 16, 32, CKF_GENERATE, false, AesHandler, kNoHash},
    {CKM_AES_ECB, 16, 32, kCipher, false, AesHandler, kNoHash},
    {CKM_AES_CBC, 16, 32, kCipher, false, AesHandler, kNoHash},
    {CKM_AES_CBC_PAD, 16, 32, kCipher, false, AesHandler, kNoHash},
    {CKM_AES_CTR, 16, 32, kCipher, false, AesHandler, kNoHash},
    {CKM_AES_KEY_WRAP, 16, 32, kWrapping, false, AesKeyWrapHandler, kNoHash},
    {CKM_AES_KEY_WRAP_PAD, 16, 32, kWrapping, false, AesKeyWrapHandler, kNoHash},
    {CKM_MD5, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_MD5},
    {CKM_SHA_1, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_SHA_1},
    {CKM_SHA224, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_SHA224},
    {CKM_SHA256, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_SHA256},
    {CKM_SHA384, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_SHA384},
    {CKM_SHA512, 0, 0, CKF_DIGEST, false, DigestHandler, CKM_SHA512},
    {CKM_GENERIC_SECRET_KEY_GEN, 8, 4096, CKF_GENERATE, false, HmacHandler, kNoHash},
    {CKM_SHA_1_HMAC, 1, 512, kSig, false, HmacHandler, CKM_SHA_1},
    {CKM_SHA224_HMAC, 1, 512, kSig, false, HmacHandler, CKM_SHA224},
    {CKM_SHA256_HMAC, 1, 512, kSig, false, HmacHandler, CKM_SHA256},
    {CKM_SHA384_HMAC, 1, 512, kSig, false, HmacHandler, CKM_SHA384},
    {CKM_SHA512_HMAC, 1, 512, kSig, false, HmacHandler, CKM_SHA512},
    {CKM_KAVO_SSF_TYPE, 16, 16, CKF_GENERATE, true, MakerCipherHandler, kNoHash},
    {CKM_KAVO_SSF_ECB, 16, 16, kCipher, true, MakerCipherHandler, kNoHash},
};

// Returns the row of a type, or null. With listSsf off a maker row is passed over as if it did not
// exist, which keeps the type out of operations even when its number is known. The first match
// wins, so a second row for the same type would have no effect.
const MechanismRow *Implemented(const TokenSettings &t, CK_MECHANISM_TYPE type) {
    for (const MechanismRow &m : kMechs)
        if (m.type == type && (t.listSsf || !m.maker)) return &m;
    return nullptr;
}

}  // namespace

// Keeps table order and then the order of the settings. The search covers extras already added
// too, so a type configured twice, or one that is also implemented, is listed once.
std::vector<CK_MECHANISM_TYPE> TokenMechanisms(const TokenSettings &t) {
    std::vector<CK_MECHANISM_TYPE> out;
    for (const MechanismRow &m : kMechs)
        if (t.listSsf || !m.maker) out.push_back(m.type);
    for (CK_MECHANISM_TYPE extra : t.extraMechanisms)
        if (std::find(out.begin(), out.end(), extra) == out.end()) out.push_back(extra);
    return out;
}

// The info is zeroed first, so a type that is listed only reports sizes 0 to 0 and no flags, and a
// false return leaves no stale values behind.
bool MechanismInfo(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO &info) {
    info = CK_MECHANISM_INFO{};
    if (const MechanismRow *m = Implemented(t, type)) {
        // The numbers are passed on in the unit of their row. Generic secret key generation gives
        // 4096 bits, which is 512 bytes, the same upper limit that the HMAC rows state as 512.
        info.ulMinKeySize = m->minKey;
        info.ulMaxKeySize = m->maxKey;
        info.flags = m->flags;
        return true;
    }
    // Listed only: the token names it but offers no operation with it.
    return std::find(t.extraMechanisms.begin(), t.extraMechanisms.end(), type) !=
           t.extraMechanisms.end();
}

CK_MECHANISM_TYPE MechanismHash(CK_MECHANISM_TYPE type) {
    for (const MechanismRow &m : kMechs)
        if (m.type == type) return m.hash;
    return kNoHash;
}

// One shared bit is enough: CKF_SIGN against the CKM_AES_CBC row, which has only encrypt and
// decrypt, gives 0 and so null. A caller that needs two uses must ask for each by itself, and a
// use of 0 matches no row.
const MechanismRow *MechanismFor(const TokenSettings &t, CK_MECHANISM_TYPE type, CK_FLAGS use) {
    const MechanismRow *m = Implemented(t, type);
    return m && (m->flags & use) != 0 ? m : nullptr;
}

}  // namespace kst
