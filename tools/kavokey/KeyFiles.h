// Key and certificate files for the kavokey verbs: DER or PEM in, DER or PEM
// out. The library takes DER only; PEM is converted here.
#pragma once

#include <string>
#include <vector>

namespace kavokey {

enum class KeyFileKind { Certificate, PublicKey, PrivateKey };

// Reads a file whole; false with a message in error.
bool ReadFileBytes(const std::string &path, std::vector<unsigned char> &bytes, std::string &error);
bool WriteFileBytes(const std::string &path, const std::vector<unsigned char> &bytes,
                    std::string &error);

// The DER the library expects (an X.509 certificate, a PKCS#1 RSAPublicKey
// or RSAPrivateKey). A PEM certificate is decoded; a key in any RSA form,
// PEM or DER, is converted to PKCS#1. False with a message in error for a
// file that holds none of these, before the token is asked.
bool LoadDer(KeyFileKind kind, const std::vector<unsigned char> &file,
             std::vector<unsigned char> &der, std::string &error);

// An RSAPublicKey as a PEM text block ("RSA PUBLIC KEY").
std::vector<unsigned char> RsaPublicKeyPem(const std::vector<unsigned char> &der);

// An RSAPublicKey as the standard SubjectPublicKeyInfo PEM block ("PUBLIC
// KEY") that OpenSSL and GnuTLS read; empty when der holds no RSA key.
std::vector<unsigned char> SubjectPublicKeyPem(const std::vector<unsigned char> &der);

// The modulus size in bits of an RSAPublicKey; 0 when der holds none.
int RsaPublicKeyBits(const std::vector<unsigned char> &der);

enum class PfxCheck { Ok, Damaged, WrongPassword };

// Tells a damaged PKCS#12 file (or none at all) from a wrong password
// before the token is asked; password null: only the structure.
PfxCheck CheckPkcs12(const std::vector<unsigned char> &pfx, const char *password);

}  // namespace kavokey
