// The soft token module loaded from its build output, on a fresh store
// with one initialised token in slot 1 (label "KAVO TEST", the test PINs).
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <p11-kit/pkcs11.h>

#include <memory>
#include <string>
#include <vector>

#include "kavocsp11/control.h"
#include "kavocsp11/module_ext.h"
#include "tests/support/TestStore.h"

namespace kstest {

using Bytes = std::vector<unsigned char>;

// The test PINs as PKCS#11 arguments.
CK_UTF8CHAR_PTR Pin(const char *pin);
CK_ULONG PinLen(const char *pin);

class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Slots of the store the test starts with.
    virtual std::vector<kavotest::TestToken> Tokens() const { return {kavotest::TestToken{}}; }
    // False: load the module, but leave C_Initialize to the test.
    virtual bool InitializeFirst() const { return true; }

    void *Symbol(const char *name);
    CK_SESSION_HANDLE Open(CK_SLOT_ID slot = 1, bool rw = true);
    CK_RV Login(CK_SESSION_HANDLE s, CK_USER_TYPE who = CKU_USER);
    // A CKO_DATA object with a label and a value.
    CK_OBJECT_HANDLE MakeData(CK_SESSION_HANDLE s, const std::string &label,
                              const std::string &value, bool token = true, bool priv = false);
    std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE s, std::vector<CK_ATTRIBUTE> tmpl);
    // The attribute's value; fails the test when it cannot be read.
    Bytes Attr(CK_SESSION_HANDLE s, CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type);
    CK_TOKEN_INFO TokenInfo(CK_SLOT_ID slot = 1);
    // Finalises and initialises again, as a new run of an application.
    void Restart();

    kavotest::TestStore &Store() { return *m_store; }
    CK_FUNCTION_LIST *f = nullptr;

private:
    std::unique_ptr<kavotest::TestStore> m_store;
    void *m_module = nullptr;
};

// An RSA key pair made by OpenSSL, as PKCS#1 components.
struct RsaParts {
    Bytes n, e, d, p, q, dp, dq, qi;
    std::shared_ptr<EVP_PKEY> pkey;  // the whole key, for OpenSSL's own results
};
RsaParts MakeRsa(int bits);
// Templates of key objects holding the components.
CK_OBJECT_HANDLE ImportRsaPrivate(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const RsaParts &k,
                                  const std::string &id, bool decrypt = true, bool sign = true);
CK_OBJECT_HANDLE ImportRsaPublic(CK_FUNCTION_LIST *f, CK_SESSION_HANDLE s, const RsaParts &k,
                                 const std::string &id);
// OpenSSL's own PKCS#1 v1.5 operations with the public key.
bool OsslVerify(const RsaParts &k, const Bytes &data, const Bytes &sig);
Bytes OsslEncrypt(const RsaParts &k, const Bytes &data);

}  // namespace kstest
