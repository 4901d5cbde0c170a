// The manager's model over the library and the soft token: what it lists
// matches the store, follows hot plug, and every operation answers the
// library's result in words, leaving the token as it was when refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <functional>
#include <string>
#include <vector>

#include "kavokey_mp.h"
#include "manager/core/CertDetails.h"
#include "manager/core/TokenModel.h"
#include "tests/keys/KeyFixtures.h"
#include "tests/support/SoftTokenControl.h"
#include "tests/support/TestStore.h"

namespace {

using manager::Container;
using manager::FileEntry;
using manager::KeySpec;
using manager::Outcome;
using manager::PinOwner;
using manager::Token;
using manager::TokenModel;

common::SecretBytes Secret(const std::string &text) {
    return common::SecretBytes(text.data(), text.size());
}

std::vector<unsigned char> Bytes(const std::string &text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

const char *const kFirstSerial = "MGR0000000000001";
const char *const kSecondSerial = "MGR0000000000002";

class ModelTest : public ::testing::Test {
protected:
    ModelTest()
        : m_store({kavotest::TestToken{1, "ALPHA", kFirstSerial},
                   kavotest::TestToken{4, "BETA", kSecondSerial}}) {}

    std::vector<Token> List() {
        std::vector<Token> tokens;
        const Outcome o = m_model.Tokens(tokens);
        EXPECT_TRUE(o.Ok()) << o.Text();
        return tokens;
    }
    // The token with the serial; the library's order is its own.
    Token Of(const std::string &serial) {
        for (const Token &t : List())
            if (t.serial == serial) return t;
        ADD_FAILURE() << "no token " << serial;
        return Token{};
    }
    Container Find(const std::string &serial, const std::string &name) {
        std::vector<Container> containers;
        const Outcome o = m_model.Containers(serial, containers);
        EXPECT_TRUE(o.Ok()) << o.Text();
        for (const Container &c : containers)
            if (c.name == name) return c;
        ADD_FAILURE() << "no container " << name;
        return Container{};
    }
    void LogIn(const std::string &serial = kFirstSerial) {
        const Outcome o = m_model.LogIn(serial, Secret(kavotest::kUserPin));
        ASSERT_TRUE(o.Ok()) << o.Text();
    }

    kavotest::TestStore m_store;
    TokenModel m_model;
};

TEST_F(ModelTest, ListsEveryTokenWithWhatTheLibraryAndTheModuleTell) {
    const std::vector<Token> tokens = List();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(Of(kFirstSerial).label, "ALPHA");
    EXPECT_EQ(Of(kFirstSerial).slot, 1u);
    EXPECT_EQ(Of(kSecondSerial).label, "BETA");
    EXPECT_EQ(Of(kSecondSerial).slot, 4u);
    EXPECT_NE(tokens[0].index, tokens[1].index);
    for (const Token &t : tokens) {
        // The module's view is of the same token as the library's answers.
        EXPECT_EQ(t.facts.serial, t.serial);
        EXPECT_EQ(t.facts.label, t.label);
        EXPECT_TRUE(t.facts.initialised);
        EXPECT_FALSE(t.facts.user.locked || t.facts.user.countLow || t.facts.so.locked);
        EXPECT_GE(t.freeRsaPairs, 1);
        EXPECT_GT(t.freeMemory, 0);
        EXPECT_EQ(t.certificates, 0);
        EXPECT_FALSE(t.manufacturer.empty());
    }
}

TEST_F(ModelTest, FollowsTokensTakenOutAndPutBack) {
    ASSERT_EQ(List().size(), 2u);
    m_store.SetPresent(1, false);
    std::vector<Token> tokens = List();
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].serial, kSecondSerial);
    // An operation on the token taken out is refused by name, not run on
    // the other.
    std::vector<FileEntry> files;
    const Outcome gone = m_model.Files(kFirstSerial, files);
    EXPECT_FALSE(gone.Ok());
    EXPECT_NE(gone.Text().find("is not present"), std::string::npos) << gone.Text();
    m_store.SetPresent(4, false);
    EXPECT_TRUE(List().empty());
    m_store.SetPresent(1, true);
    m_store.SetPresent(4, true);
    tokens = List();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(Of(kFirstSerial).slot, 1u);
    EXPECT_TRUE(m_model.Files(kFirstSerial, files).Ok());
}

TEST_F(ModelTest, WrongPinsShowAsRunningLowThenLocked) {
    Outcome o;
    for (int i = 0; i < 20; ++i) {
        o = m_model.LogIn(kFirstSerial, Secret("000000"));
        ASSERT_FALSE(o.Ok());
        const Token t = Of(kFirstSerial);
        if (i == 0) {
            EXPECT_TRUE(t.facts.user.countLow);
        }
        if (t.facts.user.locked) break;
    }
    EXPECT_TRUE(Of(kFirstSerial).facts.user.locked);
    EXPECT_FALSE(Of(kSecondSerial).facts.user.locked);
    // The right PIN no longer opens it; the report says locked in words.
    o = m_model.LogIn(kFirstSerial, Secret(kavotest::kUserPin));
    EXPECT_EQ(o.code, static_cast<int>(CKR_PIN_LOCKED));
    EXPECT_NE(o.Text().find("CKR_PIN_LOCKED"), std::string::npos) << o.Text();
    // The security officer unblocks it with a new user PIN.
    o = m_model.Unblock(kFirstSerial, Secret(kavotest::kSoPin), Secret("112233"));
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_FALSE(Of(kFirstSerial).facts.user.locked);
    EXPECT_TRUE(m_model.LogIn(kFirstSerial, Secret("112233")).Ok());
}

TEST_F(ModelTest, ChangedPinsWorkAndTheOldOnesFail) {
    struct Case {
        PinOwner owner;
        const char *oldPin;
        const char *newPin;
        int pinType;
    } const cases[] = {
        {PinOwner::User, kavotest::kUserPin, "975310", PIN_TYPE_USER},
        {PinOwner::SecurityOfficer, kavotest::kSoPin, "86420864", PIN_TYPE_SO},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.newPin);
        Outcome o = m_model.ChangePin(kFirstSerial, c.owner, Secret(c.oldPin), Secret(c.newPin));
        ASSERT_TRUE(o.Ok()) << o.Text();
        // Changing again from the old PIN is refused as a wrong PIN.
        o = m_model.ChangePin(kFirstSerial, c.owner, Secret(c.oldPin), Secret("55555555"));
        EXPECT_EQ(o.code, static_cast<int>(CKR_PIN_INCORRECT)) << o.Text();
        EXPECT_EQ(o.Text().rfind("changing the ", 0), 0u) << o.Text();
        o = m_model.ChangePin(kFirstSerial, c.owner, Secret(c.newPin), Secret(c.oldPin));
        EXPECT_TRUE(o.Ok()) << o.Text();
    }
    // The other token's PIN is untouched.
    EXPECT_TRUE(m_model.LogIn(kSecondSerial, Secret(kavotest::kUserPin)).Ok());
}

TEST_F(ModelTest, ImportedPkcs12ShowsItsCertificateAndKeys) {
    const auto key = keytest::GenerateRsa(2048);
    keytest::CertSpec spec;
    spec.subjectCommonNames = {"Manager Alice"};
    const auto cert = keytest::MakeCertificate(key.get(), spec);
    const auto pfx = keytest::MakePfx(key.get(), cert, "pfx-pass", m_store.Dir());
    LogIn();
    const Outcome o =
        m_model.ImportPkcs12(kFirstSerial, pfx, Secret("pfx-pass"), "mail", KeySpec::Exchange);
    ASSERT_TRUE(o.Ok()) << o.Text();

    const Container c = Find(kFirstSerial, "mail");
    EXPECT_TRUE(c.exchange.publicKey);
    EXPECT_TRUE(c.exchange.privateKey);
    EXPECT_EQ(c.exchange.modulusBits, 2048u);
    EXPECT_FALSE(c.signature.publicKey || c.signature.privateKey);
    ASSERT_FALSE(c.exchange.certificate.empty());
    manager::CertDetails details;
    ASSERT_TRUE(manager::ReadCertDetails(c.exchange.certificate, time(nullptr), details));
    EXPECT_EQ(details.subjectCommonName, "Manager Alice");
    EXPECT_EQ(details.keyBits, 2048);
    // The fingerprint is the SHA-256 of the certificate as imported.
    unsigned char digest[32];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(cert.data(), cert.size(), digest, &len, EVP_sha256(), nullptr), 1);
    char first[4];
    snprintf(first, sizeof first, "%02X:", digest[0]);
    EXPECT_EQ(details.sha256.size(), 32u * 3 - 1);
    EXPECT_EQ(details.sha256.substr(0, 3), first);
    EXPECT_EQ(Of(kFirstSerial).certificates, 1);
    EXPECT_EQ(Of(kSecondSerial).certificates, 0);
}

TEST_F(ModelTest, Pkcs12FaultsAreToldApartAndLeaveTheTokenAsItWas) {
    const auto key = keytest::GenerateRsa(1024);
    const auto pfx =
        keytest::MakePfx(key.get(), keytest::MakeCertificate(key.get()), "right", m_store.Dir());
    std::vector<unsigned char> damaged = pfx;
    damaged.resize(damaged.size() / 2);
    struct Case {
        const char *name;
        std::vector<unsigned char> file;
        const char *password;
        const char *says;
    } const cases[] = {
        {"wrong password", pfx, "wrong", "wrong password"},
        {"damaged file", damaged, "right", "damaged"},
        {"no PKCS#12 at all", Bytes("hello"), "right", "damaged"},
    };
    LogIn();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o =
            m_model.ImportPkcs12(kFirstSerial, c.file, Secret(c.password), "c", KeySpec::Exchange);
        EXPECT_FALSE(o.Ok());
        EXPECT_NE(o.Text().find(c.says), std::string::npos) << o.Text();
    }
    std::vector<Container> containers;
    ASSERT_TRUE(m_model.Containers(kFirstSerial, containers).Ok());
    EXPECT_TRUE(containers.empty());
}

TEST_F(ModelTest, CertificateAndKeyPairImportsAndPublicKeyExport) {
    const auto key = keytest::GenerateRsa(1024);
    const auto pub = keytest::PublicKeyDer(key.get());
    const auto pri = keytest::PrivateKeyDer(key.get());
    LogIn();
    Outcome o = m_model.ImportKeyPair(kFirstSerial, pub, pri, "sig", KeySpec::Signature);
    ASSERT_TRUE(o.Ok()) << o.Text();
    o = m_model.ImportCertificate(kFirstSerial, keytest::MakeCertificate(key.get()), "sig",
                                  KeySpec::Signature);
    ASSERT_TRUE(o.Ok()) << o.Text();
    const Container c = Find(kFirstSerial, "sig");
    EXPECT_TRUE(c.signature.publicKey && c.signature.privateKey);
    EXPECT_FALSE(c.signature.certificate.empty());
    EXPECT_FALSE(c.exchange.publicKey);

    std::vector<unsigned char> der, pem;
    o = m_model.ExportPublicKey(kFirstSerial, "sig", KeySpec::Signature, false, der);
    ASSERT_TRUE(o.Ok()) << o.Text();
    EXPECT_EQ(der, pub);
    ASSERT_TRUE(m_model.ExportPublicKey(kFirstSerial, "sig", KeySpec::Signature, true, pem).Ok());
    EXPECT_EQ(std::string(pem.begin(), pem.begin() + 30), "-----BEGIN RSA PUBLIC KEY-----");
    // The exchange side has no key: the library's answer, in words.
    o = m_model.ExportPublicKey(kFirstSerial, "sig", KeySpec::Exchange, false, der);
    EXPECT_EQ(o.code, LAYER_ERR_NOT_FOUND) << o.Text();
    EXPECT_NE(o.Text().find("0x30000006"), std::string::npos) << o.Text();
}

TEST_F(ModelTest, FilesAreListedReadBackAndDeleted) {
    LogIn();
    const std::vector<unsigned char> text = Bytes("hello, token");
    const std::vector<unsigned char> secret(300, 0xA5);
    ASSERT_TRUE(m_model.AddFile(kFirstSerial, "notes", text, false).Ok());
    ASSERT_TRUE(m_model.AddFile(kFirstSerial, "secret", secret, true).Ok());
    // More files than the library's list holds are all shown.
    for (int i = 0; i < KAVO_FILE_LIST_MAX; ++i) {
        const Outcome o = m_model.AddFile(kFirstSerial, "f" + std::to_string(100 + i), {1}, false);
        ASSERT_TRUE(o.Ok()) << o.Text();
    }
    std::vector<FileEntry> files;
    ASSERT_TRUE(m_model.Files(kFirstSerial, files).Ok());
    ASSERT_EQ(files.size(), static_cast<size_t>(KAVO_FILE_LIST_MAX) + 2);
    const FileEntry &notes = files[files.size() - 2], &priv = files.back();
    EXPECT_EQ(notes.name, "notes");
    EXPECT_EQ(notes.size, text.size());
    EXPECT_FALSE(notes.isPrivate);
    EXPECT_EQ(priv.name, "secret");
    EXPECT_EQ(priv.size, secret.size());
    EXPECT_TRUE(priv.isPrivate);

    std::vector<unsigned char> back;
    ASSERT_TRUE(m_model.ReadFile(kFirstSerial, "secret", back).Ok());
    EXPECT_EQ(back, secret);
    ASSERT_TRUE(m_model.DeleteFile(kFirstSerial, "notes").Ok());
    ASSERT_TRUE(m_model.Files(kFirstSerial, files).Ok());
    EXPECT_EQ(files.size(), static_cast<size_t>(KAVO_FILE_LIST_MAX) + 1);
    // The second token has none of them.
    ASSERT_TRUE(m_model.Files(kSecondSerial, files).Ok());
    EXPECT_TRUE(files.empty());
}

// Every refusal comes back with the library's code and its words, and the
// token keeps what it had.
TEST_F(ModelTest, RefusalsAnswerTheLibrarysCodeInWords) {
    LogIn();
    ASSERT_TRUE(m_model.AddFile(kFirstSerial, "kept", Bytes("abc"), false).Ok());
    const auto key = keytest::GenerateRsa(1024);
    const auto cert = keytest::MakeCertificate(key.get());
    kavotest::SoftTokenControl control;
    ASSERT_TRUE(control.Available());
    std::vector<unsigned char> out;
    struct Case {
        const char *name;
        const char *fault;  // a module function made to fail, or null
        CK_RV faultRv;
        std::function<Outcome()> run;
        int code;
        const char *words;
    } const cases[] = {
        {"file that exists", nullptr, 0,
         [&] { return m_model.AddFile(kFirstSerial, "kept", Bytes("x"), false); },
         KEY_ERR_FILE_EXISTS, "0x20000019"},
        {"file that does not", nullptr, 0,
         [&] { return m_model.ReadFile(kFirstSerial, "missing", out); }, LAYER_ERR_NO_FILE,
         "0x30000008"},
        {"delete of a file that does not exist", nullptr, 0,
         [&] { return m_model.DeleteFile(kFirstSerial, "missing"); }, LAYER_ERR_NO_FILE,
         "0x30000008"},
        {"damaged certificate", nullptr, 0,
         [&] {
             std::vector<unsigned char> bad = cert;
             bad.resize(bad.size() - 40);
             return m_model.ImportCertificate(kFirstSerial, bad, "c", KeySpec::Exchange);
         },
         0, "certificate"},
        {"module refusing the certificate", "C_CreateObject", CKR_DEVICE_MEMORY,
         [&] { return m_model.ImportCertificate(kFirstSerial, cert, "c", KeySpec::Exchange); },
         static_cast<int>(CKR_DEVICE_MEMORY), "CKR_DEVICE_MEMORY"},
        {"module refusing a file", "C_CreateObject", CKR_DEVICE_MEMORY,
         [&] { return m_model.AddFile(kFirstSerial, "new", Bytes("x"), false); },
         static_cast<int>(CKR_DEVICE_MEMORY), "CKR_DEVICE_MEMORY"},
        {"token removed mid-way", "C_GetAttributeValue", CKR_DEVICE_REMOVED,
         [&] { return m_model.ReadFile(kFirstSerial, "kept", out); },
         static_cast<int>(CKR_DEVICE_REMOVED), "CKR_DEVICE_REMOVED"},
        {"wrong SO PIN to unblock", nullptr, 0,
         [&] { return m_model.Unblock(kFirstSerial, Secret("99999999"), Secret("111111")); },
         static_cast<int>(CKR_PIN_INCORRECT), "CKR_PIN_INCORRECT"},
        {"empty new PIN", nullptr, 0,
         [&] {
             return m_model.ChangePin(kFirstSerial, PinOwner::User, Secret(kavotest::kUserPin),
                                      Secret(""));
         },
         0, "empty"},
        {"certificate without a subject common name", nullptr, 0,
         [&] {
             keytest::CertSpec nameless;
             nameless.subjectCommonNames = {};
             return m_model.ImportCertificate(kFirstSerial,
                                              keytest::MakeCertificate(key.get(), nameless), "c",
                                              KeySpec::Exchange);
         },
         LAYER_ERR_BAD_CERT, "LAYER_ERR_BAD_CERT"},
        {"new PIN longer than the token takes", nullptr, 0,
         [&] {
             return m_model.ChangePin(kFirstSerial, PinOwner::User, Secret(kavotest::kUserPin),
                                      Secret(std::string(300, '7')));
         },
         static_cast<int>(CKR_PIN_LEN_RANGE), "CKR_PIN_LEN_RANGE"},
        {"no container name", nullptr, 0,
         [&] { return m_model.ImportCertificate(kFirstSerial, cert, "", KeySpec::Exchange); }, 0,
         "no container name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A refused unblock ends the user's login (the library logs out to
        // log the SO in): each row starts logged in.
        if (!m_model.LoggedIn(kFirstSerial)) LogIn();
        if (c.fault != nullptr) control.SetFault(c.fault, c.faultRv);
        const Outcome o = c.run();
        control.ClearFaults();
        EXPECT_FALSE(o.Ok());
        EXPECT_EQ(o.code, c.code) << o.Text();
        EXPECT_NE(o.Text().find(c.words), std::string::npos) << o.Text();
    }
    std::vector<FileEntry> files;
    ASSERT_TRUE(m_model.Files(kFirstSerial, files).Ok());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "kept");
    std::vector<Container> containers;
    ASSERT_TRUE(m_model.Containers(kFirstSerial, containers).Ok());
    EXPECT_TRUE(containers.empty());
}

// Without a login and without a display the library's PIN dialog cannot be
// shown: the import is cancelled, and nothing changes.
TEST_F(ModelTest, AnImportNeedingALoginIsCancelledWithoutADisplay) {
    const auto key = keytest::GenerateRsa(1024);
    const Outcome o = m_model.ImportCertificate(kFirstSerial, keytest::MakeCertificate(key.get()),
                                                "c", KeySpec::Exchange);
    EXPECT_EQ(o.code, LAYER_ERR_CANCELLED) << o.Text();
    EXPECT_FALSE(m_model.LoggedIn(kFirstSerial));
    std::vector<Container> containers;
    ASSERT_TRUE(m_model.Containers(kFirstSerial, containers).Ok());
    EXPECT_TRUE(containers.empty());
}

// Initialisation works on the first token of the library's list, the one
// the list shows first; the other keeps its PIN.
TEST_F(ModelTest, InitialisationErasesTheFirstTokenAndSetsTheUserPin) {
    const std::vector<Token> before = List();
    ASSERT_EQ(before.size(), 2u);
    const std::string first = before[0].serial, other = before[1].serial;
    LogIn(first);
    ASSERT_TRUE(m_model.AddFile(first, "gone", Bytes("abc"), false).Ok());
    const Outcome o = m_model.Initialise(Secret("424242"));
    ASSERT_TRUE(o.Ok()) << o.Text();
    std::vector<FileEntry> files;
    ASSERT_TRUE(m_model.Files(first, files).Ok());
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(m_model.LogIn(first, Secret("424242")).Ok());
    EXPECT_TRUE(m_model.LogIn(other, Secret(kavotest::kUserPin)).Ok());
}

}  // namespace
