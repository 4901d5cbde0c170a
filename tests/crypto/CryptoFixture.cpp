#include "tests/crypto/CryptoFixture.h"

#include <sys/stat.h>

#include <iterator>
#include <vector>

#include "platform/ModuleLoader.h"
#include "tests/support/LibraryCopy.h"
#include "tests/support/Os.h"

namespace cryptotest {

void CryptoTest::SetUp() {
    ASSERT_EQ(OpenCard(&m_card), KEY_OK);
    // Over a token stack a case that drives the controls skips itself there.
    if (!kavotest::OverPeerModule()) {
        ASSERT_TRUE(m_control.Available());
    }
}

// Runs after failed cases too, so a fault set in one is not left for the next.
void CryptoTest::TearDown() { m_control.ClearFaults(); }

CardHandle CryptoTest::OpenAnotherCard() {
    CardHandle card = nullptr;
    EXPECT_EQ(OpenCard(&card), KEY_OK);
    return card;
}

void CryptoTest::LoginUser() {
    const size_t len = std::strlen(kavotest::kUserPin);
    ASSERT_EQ(VerifyPIN(m_card, PIN_TYPE_USER,
                        reinterpret_cast<const unsigned char *>(kavotest::kUserPin),
                        static_cast<int>(len)),
              KEY_OK);
}

// Logs the user in first, so callers need not do it themselves.
void CryptoTest::ImportKeyPair(const std::string &container, int keySpec, const RsaKeyPair &pair) {
    LoginUser();
    ASSERT_EQ(ImportRSAKey(m_card, container.c_str(), static_cast<int>(container.size()), keySpec,
                           pair.publicDer.data(), static_cast<int>(pair.publicDer.size()),
                           pair.privateDer.data(), static_cast<int>(pair.privateDer.size())),
              KEY_OK);
}

Bytes CryptoTest::ExportPublicKey(const std::string &container, int keySpec) {
    Bytes der(1024);
    // Goes in as the buffer size and comes back as the length written, to which the buffer is then
    // cut.
    unsigned int len = static_cast<unsigned int>(der.size());
    EXPECT_EQ(ExportPubKey(m_card, container.c_str(), static_cast<int>(container.size()), keySpec,
                           der.data(), &len),
              KEY_OK);
    der.resize(len);
    return der;
}

CK_SESSION_HANDLE CryptoTest::OpenOwnSession() {
    CK_SESSION_HANDLE h = 0;
    EXPECT_EQ(Functions()->C_OpenSession(Entry(m_card).slotId, CKF_SERIAL_SESSION | CKF_RW_SESSION,
                                         nullptr, nullptr, &h),
              CKR_OK);
    return h;
}

CK_ULONG CryptoTest::CountObjects(CK_OBJECT_CLASS cls) {
    CK_SESSION_HANDLE h = OpenOwnSession();
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)}};
    CK_ULONG total = 0;
    if (Functions()->C_FindObjectsInit(h, tmpl, std::size(tmpl)) == CKR_OK) {
        std::vector<CK_OBJECT_HANDLE> handles(64);
        CK_ULONG found = 0;
        while (Functions()->C_FindObjects(h, handles.data(), handles.size(), &found) == CKR_OK &&
               found > 0)
            total += found;
        Functions()->C_FindObjectsFinal(h);
    }
    Functions()->C_CloseSession(h);
    return total;
}

size_t CryptoTest::StoredObjects() {
    std::string state;
    EXPECT_EQ(m_store.Admin().Describe(state), CKR_OK);
    const size_t at = state.find("objects: ");
    EXPECT_NE(at, std::string::npos) << state;
    // EXPECT does not stop the function, so a missing marker needs its own result. The marker is 9
    // characters long, and stoul stops at the first non-digit: "objects: 12" gives 12.
    return at == std::string::npos ? 0 : std::stoul(state.substr(at + 9));
}

// An empty result means the tool could not be used here, so callers must tell it apart from a real
// listing.
std::string CryptoTest::PeerListing() {
#if defined(_WIN32) || defined(__SANITIZE_ADDRESS__)
    // The host's tool cannot load the Windows module, nor a module built
    // with the sanitizer runtime.
    return std::string();
#else
    const char tool[] = "/usr/bin/pkcs11-tool";
    struct stat st {};
    if (stat(tool, &st) != 0) return std::string();
    const std::string module = kavotest::BinDir() + "/" + platform::TokenModuleFileName();
    std::string out;
    // The error output is joined in so that a failure message shows it.
    EXPECT_EQ(kavotest::RunCommand(std::string(tool) + " --module '" + module + "' --login --pin " +
                                       kavotest::kUserPin + " --list-objects 2>&1",
                                   &out),
              0)
        << out;
    return out;
#endif
}

}  // namespace cryptotest
