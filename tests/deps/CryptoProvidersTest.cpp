// The ciphers the soft token needs, each through the provider it comes from:
// single DES only exists in the legacy provider, which the static Windows
// build carries inside libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <string>
#include <vector>

#include "common/OsslPtr.h"

namespace {

std::vector<unsigned char> Hex(const std::string &hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

struct KnownAnswer {
    const char *cipher;
    const char *provider;
    const char *key;
    const char *plain;
    const char *encrypted;
};

class CipherKnownAnswer : public testing::TestWithParam<KnownAnswer> {};

// Encrypts one block in a library context private to the test, as the soft
// token does, with only the provider that should serve the cipher loaded.
TEST_P(CipherKnownAnswer, EncryptsTheReferenceBlock) {
    const KnownAnswer &c = GetParam();
    common::LibCtxPtr ctx(OSSL_LIB_CTX_new());
    ASSERT_TRUE(ctx);
    common::ProviderPtr provider(OSSL_PROVIDER_load(ctx.get(), c.provider));
    ASSERT_TRUE(provider) << c.provider << " provider not available";
    common::CipherPtr cipher(EVP_CIPHER_fetch(ctx.get(), c.cipher, nullptr));
    ASSERT_TRUE(cipher) << c.cipher << " not served by " << c.provider;

    std::vector<unsigned char> key = Hex(c.key), plain = Hex(c.plain);
    common::CipherCtxPtr op(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex2(op.get(), cipher.get(), key.data(), nullptr, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(op.get(), 0);
    std::vector<unsigned char> out(plain.size() + 32);
    int len = 0, tail = 0;
    ASSERT_EQ(
        EVP_EncryptUpdate(op.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())),
        1);
    ASSERT_EQ(EVP_EncryptFinal_ex(op.get(), out.data() + len, &tail), 1);
    out.resize(static_cast<std::size_t>(len + tail));
    EXPECT_EQ(out, Hex(c.encrypted));
}

INSTANTIATE_TEST_SUITE_P(
    SoftTokenCiphers, CipherKnownAnswer,
    testing::Values(KnownAnswer{"DES-ECB", "legacy", "133457799BBCDFF1", "0123456789ABCDEF",
                                "85E813540F0AB405"},
                    KnownAnswer{"DES-EDE3-ECB", "default",
                                "0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123",
                                "6BC1BEE22E409F96", "714772F339841D34"},
                    KnownAnswer{"SM4-ECB", "default", "0123456789ABCDEFFEDCBA9876543210",
                                "0123456789ABCDEFFEDCBA9876543210",
                                "681EDF34D206965E86B3E94F536E4246"}),
    [](const testing::TestParamInfo<KnownAnswer> &info) {
        std::string name = info.param.cipher;
        for (char &ch : name) {
            if (ch == '-') {
                ch = '_';
            }
        }
        return name;
    });

}  // namespace
