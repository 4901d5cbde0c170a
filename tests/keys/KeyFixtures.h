// Keys, certificates and PKCS#12 files made for the key container tests,
// in-process with OpenSSL (or with the openssl command where one is at hand).
#pragma once

#include <string>
#include <vector>

#include "common/OsslPtr.h"

namespace keytest {

using Bytes = std::vector<unsigned char>;

// A fresh RSA key pair of the given size, public exponent and number of
// primes.
common::PkeyPtr GenerateRsa(int bits, unsigned long exponent = 65537, int primes = 2);

// An RSA public key with a random odd modulus of exactly bits bits and the
// given exponent: no key generation, for tests that need a public key only.
common::PkeyPtr MakeRsaPublicKey(int bits, unsigned long exponent = 65537);

// PKCS#1 DER forms of a key.
Bytes PublicKeyDer(const EVP_PKEY *key);
Bytes PrivateKeyDer(const EVP_PKEY *key);

// Modulus of a key as unsigned big-endian bytes.
Bytes Modulus(const EVP_PKEY *key);

struct CertSpec {
    std::vector<std::string> subjectCommonNames{"Alice"};  // in this order; may be empty
    std::string subjectOrganisation = "Kavo Test";
    std::vector<std::string> issuerCommonNames{"Test CA"};
    Bytes serial{0x01, 0x02, 0xA3};  // big-endian content bytes
};

// A DER X.509 certificate for key, signed by it.
Bytes MakeCertificate(const EVP_PKEY *key, const CertSpec &spec = CertSpec());

// A PKCS#12 file holding key and certificate (and extra CA certificates),
// made by `openssl pkcs12 -export` when the command is available, else by
// the OpenSSL API. dir: where the command's files go.
// legacy: the ciphers of older tools (certificates under 40-bit RC2, the key
// under triple DES, SHA-1 MAC), as `openssl pkcs12 -export -legacy` makes.
Bytes MakePfx(const EVP_PKEY *key, const Bytes &certDer, const std::string &password,
              const std::string &dir, const std::vector<Bytes> &caCerts = {}, bool legacy = false);

// True when the openssl command can be run from the tests.
bool HaveOpensslCommand();

// Runs a command; 0 when it succeeded. Its output (standard output and
// error together) goes to *output when given.
int RunCommand(const std::string &command, std::string *output = nullptr);

bool WriteFile(const std::string &path, const Bytes &bytes);
Bytes ReadFile(const std::string &path);

}  // namespace keytest
