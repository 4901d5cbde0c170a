#include "tests/crypto/Reference.h"

#include <gtest/gtest.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/support/TestStore.h"

namespace cryptotest {

Bytes Padded(const Bytes &data, size_t block) {
    Bytes out = data;
    const size_t pad = block - data.size() % block;
    out.insert(out.end(), pad, static_cast<unsigned char>(pad));
    return out;
}

namespace {

#if defined(_WIN32)
// Under Windows the openssl command is not at hand: the same operations
// through the library, in a context with the legacy provider for single DES.
OSSL_LIB_CTX *Context() {
    static OSSL_LIB_CTX *ctx = [] {
        OSSL_LIB_CTX *c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

EVP_PKEY *DecodePublic(const Bytes &der) {
    EVP_PKEY *key = nullptr;
    OSSL_DECODER_CTX *dctx = OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", "type-specific", "RSA", OSSL_KEYMGMT_SELECT_PUBLIC_KEY, Context(), nullptr);
    const unsigned char *p = der.data();
    size_t len = der.size();
    if (dctx) OSSL_DECODER_from_data(dctx, &p, &len);
    OSSL_DECODER_CTX_free(dctx);
    return key;
}

Bytes RsaPublic(const Bytes &publicDer, const Bytes &in, bool encrypt) {
    Bytes out;
    EVP_PKEY *key = DecodePublic(publicDer);
    EVP_PKEY_CTX *ctx = key ? EVP_PKEY_CTX_new_from_pkey(Context(), key, nullptr) : nullptr;
    size_t len = 0;
    const bool ready =
        ctx && (encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_verify_recover_init(ctx)) > 0 &&
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0;
    if (ready) {
        out.resize(static_cast<size_t>(EVP_PKEY_get_size(key)));
        len = out.size();
        const int rc = encrypt
                           ? EVP_PKEY_encrypt(ctx, out.data(), &len, in.data(), in.size())
                           : EVP_PKEY_verify_recover(ctx, out.data(), &len, in.data(), in.size());
        out.resize(rc > 0 ? len : 0);
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    EXPECT_FALSE(out.empty()) << "reference RSA operation failed";
    return out;
}

}  // namespace

Bytes ReferenceEcbEncrypt(const std::string &cipher, const Bytes &key, const Bytes &data) {
    Bytes out(data.size() + 32);
    EVP_CIPHER *c = EVP_CIPHER_fetch(Context(), cipher.c_str(), nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    int fin = 0;
    const bool ok =
        c && ctx && EVP_EncryptInit_ex2(ctx, c, key.data(), nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_EncryptUpdate(ctx, out.data(), &len, data.data(), static_cast<int>(data.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx, out.data() + len, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    EXPECT_TRUE(ok) << "reference " << cipher << " failed";
    out.resize(ok ? static_cast<size_t>(len + fin) : 0);
    return out;
}

Bytes ReferenceRsaEncrypt(const Bytes &publicDer, const Bytes &data) {
    return RsaPublic(publicDer, data, true);
}

Bytes ReferenceVerifyRecover(const Bytes &publicDer, const Bytes &signature) {
    return RsaPublic(publicDer, signature, false);
}

#else

// The openssl command on files of a scratch directory.
class Scratch {
public:
    Scratch() : m_dir(kavotest::MakeTempDir("kavotest-openssl")) {}
    ~Scratch() { kavotest::RemoveTree(m_dir); }
    std::string Write(const char *name, const Bytes &data) {
        std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(data.data()),
                   static_cast<std::streamsize>(data.size()));
        return path;
    }
    Bytes Read(const char *name) {
        std::ifstream in(m_dir + "/" + name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Path(const char *name) const { return m_dir + "/" + name; }
    bool Run(const std::string &command) {
        const int rc = std::system((command + " 2>" + Path("stderr")).c_str());
        EXPECT_EQ(rc, 0) << command;
        return rc == 0;
    }

private:
    std::string m_dir;
};

std::string Hex(const Bytes &bytes) {
    std::string s;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof(two), "%02x", b);
        s += two;
    }
    return s;
}

}  // namespace

Bytes ReferenceEcbEncrypt(const std::string &cipher, const Bytes &key, const Bytes &data) {
    Scratch s;
    const std::string in = s.Write("plain", data);
    // Single DES lives in OpenSSL's legacy provider.
    const std::string providers =
        cipher == "des-ecb" ? " -provider legacy -provider default" : std::string();
    if (!s.Run("openssl enc -" + cipher + providers + " -nopad -K " + Hex(key) + " -in " + in +
               " -out " + s.Path("cipher")))
        return Bytes();
    return s.Read("cipher");
}

Bytes ReferenceRsaEncrypt(const Bytes &publicDer, const Bytes &data) {
    Scratch s;
    const std::string key = s.Write("pub.der", publicDer);
    const std::string in = s.Write("plain", data);
    if (!s.Run("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + key + " -in " + in +
               " -out " + s.Path("cipher")))
        return Bytes();
    return s.Read("cipher");
}

Bytes ReferenceVerifyRecover(const Bytes &publicDer, const Bytes &signature) {
    Scratch s;
    const std::string key = s.Write("pub.der", publicDer);
    const std::string in = s.Write("sig", signature);
    if (!s.Run("openssl pkeyutl -verifyrecover -pkeyopt rsa_padding_mode:pkcs1 -pubin -keyform "
               "DER -inkey " +
               key + " -in " + in + " -out " + s.Path("plain")))
        return Bytes();
    return s.Read("plain");
}

#endif

}  // namespace cryptotest
