#include "softtoken/crypto/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "softtoken/crypto/Ossl.h"
#include "softtoken/store/Codec.h"

namespace kst {

namespace {

// Modest on purpose: a login costs a few milliseconds.
const uint32_t kIterations = 20000;
const size_t kSaltSize = 16;
const size_t kHalf = 32;
const size_t kNonceSize = 12;
const size_t kTagSize = 16;

bool DeriveFromPin(const unsigned char *pin, size_t pinLen, const Bytes &salt, uint32_t iter,
                   Bytes &out) {
    MdPtr md(EVP_MD_fetch(CryptoContext(), "SHA256", nullptr));
    if (!md || iter == 0 || iter > 10000000) return false;
    static const unsigned char kNoPin = 0;
    out.assign(2 * kHalf, 0);
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char *>(pinLen ? pin : &kNoPin),
                             static_cast<int>(pinLen), salt.data(), static_cast<int>(salt.size()),
                             static_cast<int>(iter), md.get(), static_cast<int>(out.size()),
                             out.data()) == 1;
}

bool Sha256(const Bytes &in, Bytes &out) {
    MdPtr md(EVP_MD_fetch(CryptoContext(), "SHA256", nullptr));
    unsigned int n = 0;
    out.assign(32, 0);
    return md && EVP_Digest(in.data(), in.size(), out.data(), &n, md.get(), nullptr) == 1;
}

bool Gcm(bool encrypt, const Bytes &key, const unsigned char *nonce, const std::string &aad,
         const unsigned char *in, size_t inLen, unsigned char *out, unsigned char *tag) {
    if (key.size() != kTokenKeySize) return false;
    CipherPtr cipher(EVP_CIPHER_fetch(CryptoContext(), "AES-256-GCM", nullptr));
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), nonce, encrypt ? 1 : 0, nullptr) !=
        1)
        return false;
    int n = 0;
    if (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &n,
                                         reinterpret_cast<const unsigned char *>(aad.data()),
                                         static_cast<int>(aad.size())) != 1)
        return false;
    if (inLen && EVP_CipherUpdate(ctx.get(), out, &n, in, static_cast<int>(inLen)) != 1)
        return false;
    if (!encrypt &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return false;
    int fin = 0;
    if (EVP_CipherFinal_ex(ctx.get(), out + inLen, &fin) != 1) return false;
    return !encrypt || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG,
                                           static_cast<int>(kTagSize), tag) == 1;
}

PkeyPtr X25519FromRaw(const Bytes &raw, bool priv) {
    if (raw.size() != 32) return nullptr;
    return PkeyPtr(priv ? EVP_PKEY_new_raw_private_key_ex(CryptoContext(), "X25519", nullptr,
                                                          raw.data(), raw.size())
                        : EVP_PKEY_new_raw_public_key_ex(CryptoContext(), "X25519", nullptr,
                                                         raw.data(), raw.size()));
}

bool SharedKey(EVP_PKEY *own, EVP_PKEY *peer, const Bytes &ephPub, const Bytes &recipientPub,
               Bytes &key) {
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(CryptoContext(), own, nullptr));
    size_t n = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &n) != 1)
        return false;
    Bytes shared(n);
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1) return false;
    shared.resize(n);
    shared.insert(shared.end(), ephPub.begin(), ephPub.end());
    shared.insert(shared.end(), recipientPub.begin(), recipientPub.end());
    bool ok = Sha256(shared, key);
    Wipe(shared);
    return ok;
}

}  // namespace

bool Seal(const Bytes &key, const std::string &aad, const Bytes &plain, Bytes &out) {
    out.assign(kNonceSize + plain.size() + kTagSize, 0);
    if (!RandomBytes(out.data(), kNonceSize)) return false;
    unsigned char *body = out.data() + kNonceSize;
    return Gcm(true, key, out.data(), aad, plain.data(), plain.size(), body, body + plain.size());
}

bool Unseal(const Bytes &key, const std::string &aad, const Bytes &sealed, Bytes &plain) {
    if (sealed.size() < kNonceSize + kTagSize) return false;
    size_t n = sealed.size() - kNonceSize - kTagSize;
    plain.assign(n, 0);
    unsigned char tag[kTagSize];
    std::copy(sealed.end() - kTagSize, sealed.end(), tag);
    if (!Gcm(false, key, sealed.data(), aad, sealed.data() + kNonceSize, n, plain.data(), tag)) {
        Wipe(plain);
        return false;
    }
    return true;
}

bool MakePinRecord(const unsigned char *pin, size_t pinLen, const Bytes &secret, Bytes &record) {
    Bytes salt = RandomBytes(kSaltSize), derived, wrapKey, wrapped;
    if (salt.size() != kSaltSize || !DeriveFromPin(pin, pinLen, salt, kIterations, derived))
        return false;
    wrapKey.assign(derived.begin() + kHalf, derived.end());
    bool ok = Seal(wrapKey, "pin-wrap", secret, wrapped);
    Wipe(wrapKey);
    if (!ok) return false;
    ByteWriter w;
    w.U32(kIterations);
    w.Blob(salt);
    w.Blob(derived.data(), kHalf);
    w.Blob(wrapped);
    Wipe(derived);
    record = w.Out();
    return true;
}

PinMatch CheckPin(const Bytes &record, const unsigned char *pin, size_t pinLen, Bytes &secret) {
    ByteReader r(record);
    uint32_t iter = 0;
    Bytes salt, verifier, wrapped, derived;
    if (!r.U32(iter) || !r.Blob(salt) || !r.Blob(verifier) || !r.Blob(wrapped) || !r.AtEnd() ||
        verifier.size() != kHalf)
        return PinMatch::kDamaged;
    if (!DeriveFromPin(pin, pinLen, salt, iter, derived)) return PinMatch::kDamaged;
    if (CRYPTO_memcmp(derived.data(), verifier.data(), kHalf) != 0) {
        Wipe(derived);
        return PinMatch::kNo;
    }
    Bytes wrapKey(derived.begin() + kHalf, derived.end());
    Wipe(derived);
    bool ok = Unseal(wrapKey, "pin-wrap", wrapped, secret);
    Wipe(wrapKey);
    return ok ? PinMatch::kYes : PinMatch::kDamaged;
}

bool MakeSealingPair(Bytes &pub, Bytes &priv) {
    PkeyPtr key(EVP_PKEY_Q_keygen(CryptoContext(), nullptr, "X25519"));
    size_t np = 32, nk = 32;
    pub.assign(np, 0);
    priv.assign(nk, 0);
    return key && EVP_PKEY_get_raw_public_key(key.get(), pub.data(), &np) == 1 &&
           EVP_PKEY_get_raw_private_key(key.get(), priv.data(), &nk) == 1 && np == 32 && nk == 32;
}

bool SealTo(const Bytes &pub, const Bytes &secret, Bytes &out) {
    Bytes ephPub, ephPriv, key, sealed;
    if (!MakeSealingPair(ephPub, ephPriv)) return false;
    PkeyPtr own = X25519FromRaw(ephPriv, true), peer = X25519FromRaw(pub, false);
    Wipe(ephPriv);
    if (!own || !peer || !SharedKey(own.get(), peer.get(), ephPub, pub, key)) return false;
    bool ok = Seal(key, "so-seal", secret, sealed);
    Wipe(key);
    if (!ok) return false;
    out = ephPub;
    out.insert(out.end(), sealed.begin(), sealed.end());
    return true;
}

bool UnsealWith(const Bytes &priv, const Bytes &sealed, Bytes &secret) {
    if (sealed.size() < 32) return false;
    Bytes ephPub(sealed.begin(), sealed.begin() + 32), body(sealed.begin() + 32, sealed.end());
    PkeyPtr own = X25519FromRaw(priv, true), peer = X25519FromRaw(ephPub, false);
    if (!own || !peer) return false;
    Bytes ownPub(32);
    size_t n = 32;
    if (EVP_PKEY_get_raw_public_key(own.get(), ownPub.data(), &n) != 1) return false;
    Bytes key;
    if (!SharedKey(own.get(), peer.get(), ephPub, ownPub, key)) return false;
    bool ok = Unseal(key, "so-seal", body, secret);
    Wipe(key);
    return ok;
}

}  // namespace kst
