// Secret key import and ECB ciphering through the card handle.
#include "kavocsp11/module_ext.h"
#include "tests/crypto/CryptoFixture.h"
#include "tests/crypto/Reference.h"

namespace cryptotest {
namespace {

const Bytes kDesKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const Bytes k3DesKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                        0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
const Bytes kSsfKey = {0x2B, 0x7E, 0x15, 0x16, 0x28, 0xAE, 0xD2, 0xA6,
                       0xAB, 0xF7, 0x15, 0x88, 0x09, 0xCF, 0x4F, 0x3C};

Bytes Text(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
    return b;
}

// Empty data still comes with a pointer: the library refuses a null one.
const unsigned char *NonNull(const Bytes &b) {
    static const unsigned char none = 0;
    return b.empty() ? &none : b.data();
}

class SymTest : public CryptoTest {
protected:
    int Import(CardHandle card, int alg, const Bytes &key) {
        return ImportSymKey(card, alg, key.data(), static_cast<unsigned long>(key.size()));
    }
    // Encrypts with the handle's key; the ciphertext, or empty with *rc set.
    Bytes Encrypt(CardHandle card, const Bytes &plain, int *rc) {
        Bytes out(plain.size() + 32);
        unsigned long len = static_cast<unsigned long>(out.size());
        *rc = SymEncryptData(card, NonNull(plain), static_cast<unsigned long>(plain.size()),
                             out.data(), &len);
        out.resize(*rc == KEY_OK ? len : 0);
        return out;
    }
    Bytes Decrypt(CardHandle card, const Bytes &cipher, int *rc) {
        Bytes out(cipher.size() + 1);
        unsigned long len = static_cast<unsigned long>(out.size());
        *rc = SymDecryptData(card, NonNull(cipher), static_cast<unsigned long>(cipher.size()),
                             out.data(), &len);
        out.resize(*rc == KEY_OK ? len : 0);
        return out;
    }
    // What the module answers for C_EncryptInit with this mechanism and the
    // handle's key, asked directly in a session of the test's own.
    CK_RV DirectEncryptInit(CardHandle card, CK_MECHANISM_TYPE type) {
        CK_SESSION_HANDLE h = OpenOwnSession();
        CK_MECHANISM mech = {type, nullptr, 0};
        CK_RV rv = Functions()->C_EncryptInit(h, &mech, Entry(card).hSymKey);
        Functions()->C_CloseSession(h);
        return rv;
    }
};

TEST_F(SymTest, CiphertextsMatchASecondImplementationAndDecryptBack) {
    struct Case {
        const char *name;
        int alg;
        const Bytes &key;
        const char *reference;
        size_t block;
    } cases[] = {{"DES", SYMALG_DES, kDesKey, "des-ecb", 8},
                 {"triple DES", SYMALG_3DES, k3DesKey, "des-ede3-ecb", 8},
                 {"SSF (SM4)", SYMALG_SSF, kSsfKey, "sm4-ecb", 16}};
    LoginUser();
    for (const Case &c : cases) {
        ASSERT_EQ(Import(m_card, c.alg, c.key), KEY_OK) << c.name;
        for (size_t length : {0, 1, 7, 8, 15, 16, 17, 100}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << length << " bytes");
            const Bytes plain = Text(length);
            int rc = 0;
            const Bytes cipher = Encrypt(m_card, plain, &rc);
            ASSERT_EQ(rc, KEY_OK);
            EXPECT_EQ(cipher.size(), (length / c.block + 1) * c.block);
            EXPECT_EQ(cipher, ReferenceEcbEncrypt(c.reference, c.key, Padded(plain, c.block)));
            EXPECT_EQ(Decrypt(m_card, cipher, &rc), plain);
            EXPECT_EQ(rc, KEY_OK);
        }
    }
}

TEST_F(SymTest, ShortCapacityIsRefusedUntouchedAndTheHandleStaysUsable) {
    ASSERT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), KEY_OK);
    const Bytes plain = Text(20);  // 24 bytes once padded
    Bytes out(32, 0xEE);
    unsigned long len = 23;
    EXPECT_EQ(SymEncryptData(m_card, plain.data(), 20, out.data(), &len), KEY_ERR_PARAM);
    EXPECT_EQ(len, 23u);
    EXPECT_EQ(out, Bytes(32, 0xEE));
    EXPECT_STREQ(GetLastErrorMsg(), "Invalid Input Parameter!");

    // The operation the refused call began is over: the next calls work.
    int rc = 0;
    const Bytes cipher = Encrypt(m_card, plain, &rc);
    ASSERT_EQ(rc, KEY_OK);
    ASSERT_EQ(cipher.size(), 24u);

    len = 19;  // the plaintext is 20 bytes
    EXPECT_EQ(SymDecryptData(m_card, cipher.data(), 24, out.data(), &len), KEY_ERR_PARAM);
    EXPECT_EQ(len, 19u);
    EXPECT_EQ(Decrypt(m_card, cipher, &rc), plain);
    EXPECT_EQ(rc, KEY_OK);
    EXPECT_EQ(Encrypt(m_card, plain, &rc), cipher);
}

TEST_F(SymTest, DecryptingAPartialBlockReturnsTheModulesCode) {
    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    const Bytes twelve = Text(12);
    CK_SESSION_HANDLE h = OpenOwnSession();
    CK_MECHANISM mech = {CKM_DES_ECB, nullptr, 0};
    ASSERT_EQ(Functions()->C_DecryptInit(h, &mech, Entry(m_card).hSymKey), CKR_OK);
    Bytes direct(16);
    CK_ULONG directLen = direct.size();
    const CK_RV expected = Functions()->C_Decrypt(h, const_cast<unsigned char *>(twelve.data()), 12,
                                                  direct.data(), &directLen);
    Functions()->C_CloseSession(h);
    ASSERT_NE(expected, CKR_OK);

    int rc = 0;
    Decrypt(m_card, twelve, &rc);
    EXPECT_EQ(rc, static_cast<int>(expected));
    // A failed C_Decrypt ends the operation: the handle still works.
    const Bytes cipher = Encrypt(m_card, twelve, &rc);
    ASSERT_EQ(rc, KEY_OK);
    EXPECT_EQ(Decrypt(m_card, cipher, &rc), twelve);
}

TEST_F(SymTest, CipherCallsNeedAnImportedKeyAndBuffers) {
    const Bytes plain = Text(8);
    Bytes out(32);
    unsigned long len = static_cast<unsigned long>(out.size());
    // A fresh handle has no key.
    EXPECT_EQ(SymEncryptData(m_card, plain.data(), 8, out.data(), &len), KEY_ERR_PARAM);
    EXPECT_EQ(SymDecryptData(m_card, plain.data(), 8, out.data(), &len), KEY_ERR_PARAM);
    EXPECT_EQ(SymEncryptData(nullptr, plain.data(), 8, out.data(), &len), KEY_ERR_PARAM);

    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    m_control.ResetRecord();
    for (auto fn : {SymEncryptData, SymDecryptData}) {
        EXPECT_EQ(fn(m_card, nullptr, 8, out.data(), &len), KEY_ERR_PARAM);
        EXPECT_EQ(fn(m_card, plain.data(), 8, nullptr, &len), KEY_ERR_PARAM);
        EXPECT_EQ(fn(m_card, plain.data(), 8, out.data(), nullptr), KEY_ERR_PARAM);
    }
    EXPECT_EQ(m_control.CallCount("C_EncryptInit") + m_control.CallCount("C_DecryptInit"), 0u);
}

TEST_F(SymTest, ImportRefusesUnknownAlgorithmsAndMissingKeys) {
    ASSERT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), KEY_OK);
    const CK_SESSION_HANDLE session = Entry(m_card).hSymSession;
    const CK_OBJECT_HANDLE key = Entry(m_card).hSymKey;
    m_control.ResetRecord();
    for (int alg : {0, 4, -1}) EXPECT_EQ(Import(m_card, alg, kDesKey), KEY_ERR_PARAM) << alg;
    EXPECT_EQ(ImportSymKey(m_card, SYMALG_DES, nullptr, 8), KEY_ERR_PARAM);
    EXPECT_EQ(ImportSymKey(nullptr, SYMALG_DES, kDesKey.data(), 8), KEY_ERR_PARAM);
    EXPECT_EQ(m_control.CallCount("C_CreateObject"), 0u);
    EXPECT_EQ(m_control.CallCount("C_OpenSession"), m_control.CallCount("C_CloseSession"));
    // The handle keeps its key, and the mechanism is still triple DES.
    EXPECT_EQ(Entry(m_card).hSymSession, session);
    EXPECT_EQ(Entry(m_card).hSymKey, key);
    int rc = 0;
    EXPECT_EQ(Encrypt(m_card, Text(8), &rc),
              ReferenceEcbEncrypt("des-ede3-ecb", k3DesKey, Padded(Text(8), 8)));
}

TEST_F(SymTest, RefusedKeyValueGivesSymKeyErrorAndLeavesTheHandle) {
    ASSERT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), KEY_OK);
    const CK_OBJECT_HANDLE key = Entry(m_card).hSymKey;
    m_control.ResetRecord();
    m_control.SetFault("C_CreateObject", CKR_ATTRIBUTE_VALUE_INVALID, true);
    EXPECT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), LAYER_ERR_SYMKEY);
    EXPECT_EQ(Entry(m_card).hSymKey, key);
    EXPECT_EQ(m_control.CallCount("C_OpenSession"), 1u);
    EXPECT_EQ(m_control.CallCount("C_CloseSession"), 1u) << "the failed import's session";
    int rc = 0;
    Encrypt(m_card, Text(3), &rc);
    EXPECT_EQ(rc, KEY_OK);
}

TEST_F(SymTest, TheLatestImportOfTheProcessDecidesTheMechanismOfEveryHandle) {
    CardHandle other = OpenAnotherCard();
    ASSERT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), KEY_OK);
    ASSERT_EQ(Import(other, SYMALG_DES, kDesKey), KEY_OK);
    // The first handle's triple-DES key is now used with CKM_DES_ECB, and
    // the module answers as it does for that pair.
    const CK_RV expected = DirectEncryptInit(m_card, CKM_DES_ECB);
    int rc = 0;
    const Bytes cipher = Encrypt(m_card, Text(8), &rc);
    if (expected == CKR_OK) {
        EXPECT_EQ(rc, KEY_OK);
        EXPECT_NE(cipher, ReferenceEcbEncrypt("des-ede3-ecb", k3DesKey, Padded(Text(8), 8)));
    } else {
        EXPECT_EQ(rc, static_cast<int>(expected));
    }
    EXPECT_EQ(Encrypt(other, Text(8), &rc),
              ReferenceEcbEncrypt("des-ecb", kDesKey, Padded(Text(8), 8)));
}

TEST_F(SymTest, AFailedImportStillSwitchesTheMechanism) {
    ASSERT_EQ(Import(m_card, SYMALG_3DES, k3DesKey), KEY_OK);
    CardHandle other = OpenAnotherCard();
    m_control.SetFault("C_CreateObject", CKR_KEY_SIZE_RANGE, true);
    ASSERT_EQ(Import(other, SYMALG_DES, kDesKey), LAYER_ERR_SYMKEY);
    const CK_RV expected = DirectEncryptInit(m_card, CKM_DES_ECB);
    int rc = 0;
    const Bytes cipher = Encrypt(m_card, Text(8), &rc);
    if (expected == CKR_OK)
        EXPECT_NE(cipher, ReferenceEcbEncrypt("des-ede3-ecb", k3DesKey, Padded(Text(8), 8)));
    else
        EXPECT_EQ(rc, static_cast<int>(expected));
    // Importing triple DES again puts the mechanism back.
    ASSERT_EQ(Import(other, SYMALG_3DES, k3DesKey), KEY_OK);
    EXPECT_EQ(Encrypt(m_card, Text(8), &rc),
              ReferenceEcbEncrypt("des-ede3-ecb", k3DesKey, Padded(Text(8), 8)));
}

TEST_F(SymTest, ASecondImportReplacesTheKeyAndClosesTheEarlierSession) {
    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    const CK_SESSION_HANDLE first = Entry(m_card).hSymSession;
    const Bytes otherKey = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
    ASSERT_EQ(Import(m_card, SYMALG_DES, otherKey), KEY_OK);
    EXPECT_NE(Entry(m_card).hSymSession, first);
    CK_SESSION_INFO info;
    EXPECT_EQ(Functions()->C_GetSessionInfo(first, &info), CKR_SESSION_HANDLE_INVALID);
    int rc = 0;
    EXPECT_EQ(Encrypt(m_card, Text(8), &rc),
              ReferenceEcbEncrypt("des-ecb", otherKey, Padded(Text(8), 8)));
    // The earlier key went with its session.
    LoginUser();
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 1u);
}

// The caller's raw key never reaches the token's store: it is a session
// object of the handle's key session, which this process alone sees, and
// it works for as many cipher calls as the handle makes.
TEST_F(SymTest, ImportedKeysStayInTheirSessionAndNoOtherProcessSeesThem) {
    struct Case {
        const char *name;
        int alg;
        const Bytes &key;
    } cases[] = {{"DES", SYMALG_DES, kDesKey},
                 {"triple DES", SYMALG_3DES, k3DesKey},
                 {"SSF (SM4)", SYMALG_SSF, kSsfKey}};
    LoginUser();
    const size_t stored = StoredObjects();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Import(m_card, c.alg, c.key), KEY_OK);
        for (size_t length : {3, 16, 40}) {
            int rc = 0;
            const Bytes cipher = Encrypt(m_card, Text(length), &rc);
            ASSERT_EQ(rc, KEY_OK);
            EXPECT_EQ(Decrypt(m_card, cipher, &rc), Text(length));
            EXPECT_EQ(rc, KEY_OK);
        }
        EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 1u) << "the handle's key, in this process";
        EXPECT_EQ(StoredObjects(), stored);
        const std::string peer = PeerListing();
        EXPECT_EQ(peer.find("Secret Key Object"), std::string::npos) << peer;
    }
}

TEST_F(SymTest, ManyImportsLeaveTheTokenAsItWas) {
    LoginUser();
    const size_t stored = StoredObjects();
    CardHandle other = OpenAnotherCard();
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        Bytes key = kDesKey;
        key[0] = static_cast<unsigned char>(i * 2);
        ASSERT_EQ(Import(i % 2 ? other : m_card, SYMALG_DES, key), KEY_OK);
        int rc = 0;
        EXPECT_EQ(Encrypt(i % 2 ? other : m_card, Text(8), &rc),
                  ReferenceEcbEncrypt("des-ecb", key, Padded(Text(8), 8)));
    }
    EXPECT_EQ(StoredObjects(), stored);
    EXPECT_EQ(CountObjects(CKO_SECRET_KEY), 2u) << "one live key per handle";
}

TEST_F(SymTest, SsfKeysAskForTheLoginAtImportAndAtEveryCipherCall) {
    m_control.ResetRecord();
    m_prompt.CancelPin();
    EXPECT_EQ(Import(m_card, SYMALG_SSF, kSsfKey), LAYER_ERR_CANCELLED);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 1);
    EXPECT_EQ(m_control.CallCount("C_Login"), 0u);
    EXPECT_EQ(m_control.CallCount("C_CreateObject"), 0u);

    m_prompt.EnterPin(kavotest::kUserPin);
    ASSERT_EQ(Import(m_card, SYMALG_SSF, kSsfKey), KEY_OK);
    int rc = 0;
    const Bytes cipher = Encrypt(m_card, Text(15), &rc);
    ASSERT_EQ(rc, KEY_OK);
    EXPECT_EQ(cipher.size(), 16u);
    EXPECT_EQ(m_prompt.PinDialogsShown(), 2) << "no prompt while the login lasts";

    ASSERT_EQ(ResetPIN(m_card), KEY_OK);
    m_prompt.CancelPin();
    Decrypt(m_card, cipher, &rc);
    EXPECT_EQ(rc, LAYER_ERR_CANCELLED);
    m_prompt.EnterPin(kavotest::kUserPin);
    EXPECT_EQ(Decrypt(m_card, cipher, &rc), Text(15));
    EXPECT_EQ(m_prompt.PinDialogsShown(), 4);
}

TEST_F(SymTest, DesAndTripleDesNeedNoLogin) {
    for (int alg : {SYMALG_DES, SYMALG_3DES}) {
        ASSERT_EQ(Import(m_card, alg, alg == SYMALG_DES ? kDesKey : k3DesKey), KEY_OK);
        int rc = 0;
        const Bytes cipher = Encrypt(m_card, Text(9), &rc);
        ASSERT_EQ(rc, KEY_OK);
        EXPECT_EQ(Decrypt(m_card, cipher, &rc), Text(9));
    }
    EXPECT_EQ(m_prompt.PinDialogsShown(), 0);
}

// A token without the maker's cipher (a standard token, or one configured
// so) answers the cipher calls with its own code, which comes up as it is.
TEST_F(SymTest, TokenWithoutTheMakersCipherAnswersWithItsOwnCode) {
    kst::TokenSettings settings;
    settings.label = "KAVO TEST";
    settings.listSsf = false;
    ASSERT_EQ(m_store.Admin().UpdateToken(1, settings), CKR_OK);
    LoginUser();
    ASSERT_EQ(Import(m_card, SYMALG_SSF, kSsfKey), KEY_OK);
    int rc = 0;
    Encrypt(m_card, Text(16), &rc);
    EXPECT_EQ(rc, static_cast<int>(CKR_MECHANISM_INVALID));
    EXPECT_EQ(GetDeviceList()->GetLayerError(), static_cast<int>(CKR_MECHANISM_INVALID));
    Decrypt(m_card, Bytes(16, 0x5A), &rc);
    EXPECT_EQ(rc, static_cast<int>(CKR_MECHANISM_INVALID));
    // The token's other ciphers still work.
    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    const Bytes cipher = Encrypt(m_card, Text(16), &rc);
    ASSERT_EQ(rc, KEY_OK);
    EXPECT_EQ(Decrypt(m_card, cipher, &rc), Text(16));
}

TEST_F(SymTest, ModuleFailuresArePassedUpUnchanged) {
    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    int rc = 0;
    const Bytes cipher = Encrypt(m_card, Text(10), &rc);
    ASSERT_EQ(rc, KEY_OK);
    struct Case {
        const char *function;
        bool encrypt;
    } cases[] = {{"C_EncryptInit", true},
                 {"C_Encrypt", true},
                 {"C_DecryptInit", false},
                 {"C_Decrypt", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        // A key of its own per case: an injected fault skips the module's
        // work, so it does not end the operation as a real failure would.
        ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
        m_control.SetFault(c.function, CKR_DEVICE_ERROR, true);
        if (c.encrypt)
            Encrypt(m_card, Text(10), &rc);
        else
            Decrypt(m_card, cipher, &rc);
        EXPECT_EQ(rc, static_cast<int>(CKR_DEVICE_ERROR));
        EXPECT_EQ(GetDeviceList()->GetLayerError(), static_cast<int>(CKR_DEVICE_ERROR));
    }
    // A refused init leaves no operation behind.
    ASSERT_EQ(Import(m_card, SYMALG_DES, kDesKey), KEY_OK);
    m_control.SetFault("C_EncryptInit", CKR_DEVICE_ERROR, true);
    Encrypt(m_card, Text(10), &rc);
    EXPECT_EQ(Encrypt(m_card, Text(10), &rc), cipher);
    EXPECT_EQ(Decrypt(m_card, cipher, &rc), Text(10));
}

}  // namespace
}  // namespace cryptotest
