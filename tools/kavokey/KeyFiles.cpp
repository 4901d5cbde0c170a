#include "KeyFiles.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/OsslPtr.h"
#include "common/Secret.h"

namespace kavokey {

namespace {

struct FileClose {
    void operator()(FILE *f) const { std::fclose(f); }
};

bool IsPem(const std::vector<unsigned char> &file) {
    static const char kBegin[] = "-----BEGIN ";
    std::string text(file.begin(), file.end());
    return text.find(kBegin) != std::string::npos;
}

// Any RSA key form (PEM or DER; PKCS#1, PKCS#8 or SubjectPublicKeyInfo)
// re-encoded as PKCS#1.
bool KeyToPkcs1(KeyFileKind kind, const std::vector<unsigned char> &file,
                std::vector<unsigned char> &der) {
    int selection = kind == KeyFileKind::PublicKey ? EVP_PKEY_PUBLIC_KEY : EVP_PKEY_KEYPAIR;
    for (const char *input : {"PEM", "DER"}) {
        EVP_PKEY *raw = nullptr;
        common::DecoderCtxPtr ctx(OSSL_DECODER_CTX_new_for_pkey(&raw, input, nullptr, "RSA",
                                                                selection, nullptr, nullptr));
        const unsigned char *p = file.data();
        size_t left = file.size();
        if (!ctx || OSSL_DECODER_from_data(ctx.get(), &p, &left) != 1) continue;
        common::PkeyPtr key(raw);
        // i2d of an RSA key writes the PKCS#1 structure.
        auto encode = [&](unsigned char **out) {
            return kind == KeyFileKind::PublicKey ? i2d_PublicKey(key.get(), out)
                                                  : i2d_PrivateKey(key.get(), out);
        };
        int len = encode(nullptr);
        if (len <= 0) return false;
        der.assign(static_cast<size_t>(len), 0);
        unsigned char *out = der.data();
        return encode(&out) == len;
    }
    return false;
}

bool PemCertToDer(const std::vector<unsigned char> &file, std::vector<unsigned char> &der) {
    common::BioPtr bio(BIO_new_mem_buf(file.data(), static_cast<int>(file.size())));
    if (!bio) return false;
    common::X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) return false;
    int len = i2d_X509(cert.get(), nullptr);
    if (len <= 0) return false;
    der.assign(static_cast<size_t>(len), 0);
    unsigned char *out = der.data();
    return i2d_X509(cert.get(), &out) == len;
}

}  // namespace

bool ReadFileBytes(const std::string &path, std::vector<unsigned char> &bytes, std::string &error) {
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot read '" + path + "': " + std::strerror(errno);
        return false;
    }
    bytes.clear();
    unsigned char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f.get())) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    common::Wipe(chunk, sizeof(chunk));
    if (std::ferror(f.get())) {
        error = "cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes,
                    std::string &error) {
    std::unique_ptr<FILE, FileClose> f(std::fopen(path.c_str(), "wb"));
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size() ||
        std::fflush(f.get()) != 0) {
        error = "cannot write '" + path + "'";
        return false;
    }
    return true;
}

bool LoadDer(KeyFileKind kind, const std::vector<unsigned char> &file,
             std::vector<unsigned char> &der, std::string &error) {
    bool ok = false;
    if (kind != KeyFileKind::Certificate) {
        ok = KeyToPkcs1(kind, file, der);
    } else if (IsPem(file)) {
        ok = PemCertToDer(file, der);
    } else {
        // DER goes to the library as it stands, once it reads as a
        // certificate: the library would ask for a login before it looks.
        const unsigned char *p = file.data();
        common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(file.size())));
        ok = cert != nullptr;
        if (ok) der = file;
    }
    ERR_clear_error();
    if (ok) return true;
    common::Wipe(der);
    switch (kind) {
        case KeyFileKind::Certificate:
            error = "no X.509 certificate (DER or PEM) in the file";
            break;
        case KeyFileKind::PublicKey:
            error = "no RSA public key (DER or PEM) in the file";
            break;
        case KeyFileKind::PrivateKey:
            error = "no RSA private key (DER or PEM, unencrypted) in the file";
            break;
    }
    return false;
}

std::vector<unsigned char> RsaPublicKeyPem(const std::vector<unsigned char> &der) {
    std::vector<unsigned char> pem;
    common::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio(bio.get(), "RSA PUBLIC KEY", "", der.data(),
                              static_cast<long>(der.size())) <= 0)
        return pem;
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    if (len > 0) pem.assign(data, data + len);
    return pem;
}

namespace {

common::PkeyPtr RsaPublicKey(const std::vector<unsigned char> &der) {
    const unsigned char *p = der.data();
    common::PkeyPtr key(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(der.size())));
    ERR_clear_error();
    return key;
}

}  // namespace

std::vector<unsigned char> SubjectPublicKeyPem(const std::vector<unsigned char> &der) {
    std::vector<unsigned char> pem;
    common::PkeyPtr key = RsaPublicKey(der);
    common::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) <= 0) {
        ERR_clear_error();
        return pem;
    }
    char *data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    if (len > 0) pem.assign(data, data + len);
    return pem;
}

int RsaPublicKeyBits(const std::vector<unsigned char> &der) {
    common::PkeyPtr key = RsaPublicKey(der);
    return key ? EVP_PKEY_get_bits(key.get()) : 0;
}

PfxCheck CheckPkcs12(const std::vector<unsigned char> &pfx, const char *password) {
    const unsigned char *p = pfx.data();
    PKCS12 *p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pfx.size()));
    if (p12 == nullptr) {
        ERR_clear_error();
        return PfxCheck::Damaged;
    }
    PfxCheck result = PfxCheck::Ok;
    // Without a MAC the password can only be tried by the import itself.
    if (password != nullptr && PKCS12_mac_present(p12) && PKCS12_verify_mac(p12, password, -1) != 1)
        result = PfxCheck::WrongPassword;
    PKCS12_free(p12);
    ERR_clear_error();
    return result;
}

}  // namespace kavokey
