// ImportSsfEncPriKey: a private key encrypted under the token's SSF cipher.
#include "tests/crypto/CryptoFixture.h"
#include "tests/crypto/Reference.h"

namespace cryptotest {
namespace {

const Bytes kSsfKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                       0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};

class SsfImportTest : public CryptoTest {
protected:
    // The private key DER, padded and SM4-encrypted as the sender does.
    static Bytes Sealed(const RsaKeyPair &pair, const Bytes &key = kSsfKey) {
        // The cipher call adds no padding of its own, so the DER must be filled to whole 16-byte
        // blocks first. Padded adds between 1 and 16 bytes, which the library takes off again
        // after decrypting.
        return ReferenceEcbEncrypt("sm4-ecb", key, Padded(pair.privateDer, 16));
    }
    // This does not log in, so a test can decide whether the call meets a PIN prompt. The
    // container is fixed, and tests that need several keys side by side call the export directly.
    int Import(int keySpec, const Bytes &enc, const Bytes &key = kSsfKey) {
        return ImportSsfEncPriKey(m_card, "SSF", 3, keySpec, enc.data(),
                                  static_cast<int>(enc.size()), key.data(),
                                  static_cast<int>(key.size()));
    }
};

// Keys of every size the library imports, 2048 bits and more included, whose
// DER encoding is longer than 1024 bytes.
TEST_F(SsfImportTest, TheDecryptedKeyIsImportedAndWorks) {
    for (const char *pem : {kRsa1024Pem, kRsa2048Pem, kRsa4096Pem}) {
        const RsaKeyPair pair = LoadKeyPair(pem);
        SCOPED_TRACE(pair.privateDer.size());
        // The DER length differs between the key sizes, which gives each key a container of its
        // own.
        const std::string container = "SSF" + std::to_string(pair.privateDer.size());
        const int containerLen = static_cast<int>(container.size());
        const Bytes enc = Sealed(pair);
        LoginUser();
        ASSERT_EQ(ImportSsfEncPriKey(m_card, container.c_str(), containerLen, KEY_SPEC_EXCHANGE,
                                     enc.data(), static_cast<int>(enc.size()), kSsfKey.data(),
                                     static_cast<int>(kSsfKey.size())),
                  KEY_OK);

        // The SSF import brings only the private half. The exchange encryption below needs the
        // public one, so it is imported separately.
        ASSERT_EQ(ImportPubKey(m_card, container.c_str(), containerLen, KEY_SPEC_EXCHANGE,
                               pair.publicDer.data(), static_cast<int>(pair.publicDer.size())),
                  KEY_OK);
        const Bytes plain = {'s', 'e', 'c', 'r', 'e', 't'};
        Bytes sealed(512);
        unsigned long len = sealed.size();
        ASSERT_EQ(EncryptData(m_card, container.c_str(), containerLen, KEY_SPEC_EXCHANGE,
                              plain.data(), plain.size(), sealed.data(), &len),
                  KEY_OK);
        Bytes back(512);
        unsigned long backLen = back.size();
        // Only the private key matching the imported public half can return the text, so this
        // checks the decrypted and imported key itself and not just the result code.
        ASSERT_EQ(DecryptData(m_card, container.c_str(), containerLen, KEY_SPEC_EXCHANGE,
                              sealed.data(), len, back.data(), &backLen),
                  KEY_OK);
        back.resize(backLen);
        EXPECT_EQ(back, plain);
    }
    // One private key per round stays on the token, while no secret key may remain from any of the
    // three.
    EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY), 3u);
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 0u) << "each SSF key went with its call's session";
    const std::string peer = PeerListing();
    // An empty listing, from a tool that cannot run, passes this check too. The count above still
    // holds then.
    EXPECT_EQ(peer.find("Secret Key Object"), std::string::npos) << peer;
}

TEST_F(SsfImportTest, FailuresAfterTheSecretKeyLeaveNoKeyBehind) {
    const RsaKeyPair small = LoadKeyPair(kRsa1024Pem);
    Bytes truncated = Sealed(small);
    // One byte less than whole blocks, so the SSF key is accepted and the decryption is what
    // fails.
    truncated.pop_back();
    // The length is valid for SM4, so the wrong key is only noticed through what the decryption
    // yields. Key and data are fixed, so the outcome is the same in each run.
    const Bytes wrongKey(16, 0x5C);

    LoginUser();
    struct Case {
        const char *name;
        int keySpec;
        Bytes enc;
        Bytes key;
        int result;  // 0: the module's answer for the partial block
    } cases[] = {
        {"key spec 3, checked after the decryption", 3, Sealed(small), kSsfKey, KEY_ERR_PARAM},
        {"wrong SSF key", KEY_SPEC_EXCHANGE, Sealed(small), wrongKey, KEY_ERR_PARAM},
        {"not a whole number of blocks", KEY_SPEC_EXCHANGE, truncated, kSsfKey,
         static_cast<int>(CKR_ENCRYPTED_DATA_LEN_RANGE)},
    };
    // The baseline for all cases: each failed import must leave the store with as many objects as
    // before.
    const size_t stored = StoredObjects();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_control.ResetRecord();
        EXPECT_EQ(Import(c.keySpec, c.enc, c.key), c.result);
        // Exactly one decryption shows that the case got past creating the secret key, without
        // which finding none afterwards would prove nothing.
        EXPECT_EQ(m_control.CallCount("C_Decrypt"), 1u);
        EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 0u);
        EXPECT_EQ(StoredObjects(), stored);
        EXPECT_EQ(CountObjects(CKO_PRIVATE_KEY), 0u);
        EXPECT_EQ(GetDeviceList()->GetLayerError(), c.result);
    }
}

TEST_F(SsfImportTest, RefusedBeforeTheTokenIsAsked) {
    const RsaKeyPair pair = LoadKeyPair(kRsa1024Pem);
    const Bytes enc = Sealed(pair);
    m_control.ResetRecord();
    // Nobody is logged in yet, so the import has to ask for the PIN, and the cancelled dialog ends
    // it.
    m_prompt.CancelPin();
    EXPECT_EQ(Import(KEY_SPEC_EXCHANGE, enc), LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);

    // With the login in place, the refusals below can only come from the one bad argument in each
    // call.
    LoginUser();
    const unsigned char *key = kSsfKey.data();
    EXPECT_EQ(ImportSsfEncPriKey(m_card, "SSF", 3, 1, nullptr, 16, key, 16), KEY_ERR_PARAM);
    EXPECT_EQ(ImportSsfEncPriKey(m_card, "SSF", 3, 1, enc.data(), 16, nullptr, 16), KEY_ERR_PARAM);
    EXPECT_EQ(ImportSsfEncPriKey(m_card, "SSF", 3, 1, enc.data(), -16, key, 16), KEY_ERR_PARAM);
    EXPECT_EQ(ImportSsfEncPriKey(m_card, "SSF", 3, 1, enc.data(), 16, key, -1), KEY_ERR_PARAM);
    EXPECT_EQ(ImportSsfEncPriKey(nullptr, "SSF", 3, 1, enc.data(), 16, key, 16), KEY_ERR_PARAM);
    // Counted since the reset above, so neither the cancelled import nor the refused ones created
    // an object.
    EXPECT_EQ(m_control.CallCount("C_CreateObject"), 0u);

    // Now the arguments are good and creating the secret key fails. The import reports its own
    // code instead of the module's, and stops before the decryption.
    m_control.SetFault("C_CreateObject", CKR_KEY_SIZE_RANGE, true);
    EXPECT_EQ(Import(KEY_SPEC_EXCHANGE, enc), LAYER_ERR_SYMKEY);
    EXPECT_EQ(m_control.CallCount("C_DecryptInit"), 0u);
    EXPECT_EQ(m_control.CallCount("C_OpenSession"), m_control.CallCount("C_CloseSession"));
}

}  // namespace
}  // namespace cryptotest
