#include "KeyFixtures.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/TestStore.h"

namespace keytest {

namespace {

// An exception also works in functions that return a value, where GoogleTest's ASSERT macros
// cannot be used. The message is copied into the exception, so what may point into a temporary
// string.
void Require(bool ok, const char *what) {
    if (!ok) throw std::runtime_error(what);
}

// Calls an OpenSSL i2d function twice: with null it only reports the length, then it writes into a
// buffer of that size. The second call advances p, so p is separate from out. A length of zero or
// less, or one that differs between the calls, throws.
template <typename F>
Bytes Encode(F &&encode) {
    int len = encode(nullptr);
    Require(len > 0, "encoding failed");
    Bytes out(static_cast<size_t>(len));
    unsigned char *p = out.data();
    Require(encode(&p) == len, "encoding failed");
    return out;
}

using X509NamePtr = common::OsslPtr<X509_NAME, X509_NAME_free>;

// Adds the organisation first, then the common names in the given order, each as its own name
// component. V_ASN1_UTF8STRING stores the bytes as they are; the MBSTRING types would apply
// OpenSSL's length limits and reject a common name of 600 bytes. An empty organisation or list
// adds nothing, which is how a name without a commonName is made.
X509NamePtr MakeName(const std::vector<std::string> &commonNames, const std::string &org) {
    X509NamePtr name(X509_NAME_new());
    if (!org.empty())
        X509_NAME_add_entry_by_txt(name.get(), "O", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char *>(org.c_str()), -1, -1, 0);
    for (const auto &cn : commonNames)
        X509_NAME_add_entry_by_txt(name.get(), "CN", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    return name;
}

// Frees the certificates along with the stack. The wrapper gives sk_X509_pop_free the one-argument
// form that OsslPtr takes.
void FreeCertStack(STACK_OF(X509) * certs) { sk_X509_pop_free(certs, X509_free); }

using BioPtr = common::OsslPtr<BIO, BIO_free_all>;

// The memory belongs to the BIO, so the bytes are copied out before the caller's BioPtr frees it.
Bytes BioBytes(BIO *bio) {
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    return Bytes(data, data + len);
}

// The null cipher writes the private key unencrypted, so the openssl command can read it without a
// password.
Bytes Pem(const EVP_PKEY *key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    Require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
            "key PEM");
    return BioBytes(bio.get());
}

Bytes Pem(const Bytes &certDer) {
    const unsigned char *p = certDer.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    BioPtr bio(BIO_new(BIO_s_mem()));
    Require(cert && PEM_write_bio_X509(bio.get(), cert.get()) == 1, "certificate PEM");
    return BioBytes(bio.get());
}

}  // namespace

common::PkeyPtr GenerateRsa(int bits, unsigned long exponent, int primes) {
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    Require(ctx && EVP_PKEY_keygen_init(ctx.get()) == 1, "keygen init");
    Require(EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) == 1, "keygen bits");
    common::BnPtr e(BN_new());
    BN_set_word(e.get(), exponent);
    Require(EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), e.get()) == 1, "keygen exponent");
    Require(EVP_PKEY_CTX_set_rsa_keygen_primes(ctx.get(), primes) == 1, "keygen primes");
    EVP_PKEY *key = nullptr;
    Require(EVP_PKEY_generate(ctx.get(), &key) == 1, "keygen");
    return common::PkeyPtr(key);
}

common::PkeyPtr MakeRsaPublicKey(int bits, unsigned long exponent) {
    common::BnPtr n(BN_new()), e(BN_new());
    Require(n && e && BN_rand(n.get(), bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) == 1 &&
                BN_set_word(e.get(), exponent) == 1,
            "modulus");
    common::ParamBldPtr bld(OSSL_PARAM_BLD_new());
    Require(bld && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
                OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
            "parameters");
    common::ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    common::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *key = nullptr;
    Require(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) == 1,
            "public key");
    return common::PkeyPtr(key);
}

Bytes PublicKeyDer(const EVP_PKEY *key) {
    return Encode([&](unsigned char **p) { return i2d_PublicKey(key, p); });
}

Bytes PrivateKeyDer(const EVP_PKEY *key) {
    return Encode([&](unsigned char **p) { return i2d_PrivateKey(key, p); });
}

Bytes Modulus(const EVP_PKEY *key) {
    BIGNUM *n = nullptr;
    Require(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) == 1, "modulus");
    common::BnPtr owned(n);
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    return out;
}

Bytes MakeCertificate(const EVP_PKEY *key, const CertSpec &spec) {
    common::X509Ptr cert(X509_new());
    X509_set_version(cert.get(), 2);
    common::BnPtr serial(
        BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr));
    common::OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free> asn1Serial(
        BN_to_ASN1_INTEGER(serial.get(), nullptr));
    X509_set_serialNumber(cert.get(), asn1Serial.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24 * 365);
    X509NamePtr subject = MakeName(spec.subjectCommonNames, spec.subjectOrganisation);
    X509NamePtr issuer = MakeName(spec.issuerCommonNames, "Kavo Test CA");
    X509_set_subject_name(cert.get(), subject.get());
    X509_set_issuer_name(cert.get(), issuer.get());
    X509_set_pubkey(cert.get(), const_cast<EVP_PKEY *>(key));
    Require(X509_sign(cert.get(), const_cast<EVP_PKEY *>(key), EVP_sha256()) > 0, "sign");
    return Encode([&](unsigned char **p) { return i2d_X509(cert.get(), p); });
}

// The command is run anew on every call; the answer is not remembered.
bool HaveOpensslCommand() { return RunCommand("openssl version") == 0; }

// Through the system's command processor; output goes to a file that is
// read back, so the same code serves every platform (where a tool is
// missing the command simply fails).
int RunCommand(const std::string &command, std::string *output) {
    std::string dir = kavotest::MakeTempDir("kavo-cmd");
    std::string outPath = dir + "/out.txt";
    // The file redirection has to come before 2>&1, otherwise error output would not follow
    // standard output into the file.
    int status = std::system((command + " > \"" + outPath + "\" 2>&1").c_str());
    if (output != nullptr) {
        // The output must be read before the directory is removed below.
        Bytes text = ReadFile(outPath);
        output->assign(text.begin(), text.end());
    }
    kavotest::RemoveTree(dir);
    return status;
}

// Binary mode keeps DER bytes from being changed by newline translation. A file that cannot be
// opened also gives false, as the stream is then already in a failed state.
bool WriteFile(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty result, the same as an empty file, so callers cannot
// tell the two apart.
Bytes ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes MakePfx(const EVP_PKEY *key, const Bytes &certDer, const std::string &password,
              const std::string &dir, const std::vector<Bytes> &caCerts, bool legacy) {
    if (HaveOpensslCommand()) {
        std::string keyPath = dir + "/pfx-key.pem", certPath = dir + "/pfx-cert.pem";
        std::string caPath = dir + "/pfx-ca.pem", pfxPath = dir + "/out.pfx";
        std::string passPath = dir + "/pfx-pass";
        Require(WriteFile(keyPath, Pem(key)), "key file");
        Require(WriteFile(certPath, Pem(certDer)), "certificate file");
        Require(WriteFile(passPath, Bytes(password.begin(), password.end())), "password file");
        std::string caArg;
        if (!caCerts.empty()) {
            Bytes chain;
            for (const Bytes &ca : caCerts) {
                Bytes pem = Pem(ca);
                chain.insert(chain.end(), pem.begin(), pem.end());
            }
            Require(WriteFile(caPath, chain), "chain file");
            caArg = " -certfile " + caPath;
        }
        std::string cmd = "openssl pkcs12 -export -inkey " + keyPath + " -in " + certPath + caArg +
                          " -passout file:" + passPath + " -out " + pfxPath +
                          (legacy ? " -legacy" : "");
        std::string output;
        Require(RunCommand(cmd, &output) == 0, ("openssl pkcs12 -export: " + output).c_str());
        return ReadFile(pfxPath);
    }
    const unsigned char *p = certDer.data();
    common::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certDer.size())));
    common::OsslPtr<STACK_OF(X509), FreeCertStack> chain(sk_X509_new_null());
    for (const auto &der : caCerts) {
        const unsigned char *q = der.data();
        sk_X509_push(chain.get(), d2i_X509(nullptr, &q, static_cast<long>(der.size())));
    }
    if (legacy) {
        // This process then has the legacy ciphers too.
        OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER_load(nullptr, "default");
    }
    int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : 0;
    int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : 0;
    common::Pkcs12Ptr p12(PKCS12_create(password.c_str(), nullptr, const_cast<EVP_PKEY *>(key),
                                        cert.get(), chain.get(), keyNid, certNid, 0, 0, 0));
    Require(p12 != nullptr, "PKCS12_create");
    return Encode([&](unsigned char **q) { return i2d_PKCS12(p12.get(), q); });
}

}  // namespace keytest
