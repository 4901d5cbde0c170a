#include "TokenModel.h"

#include <cstdlib>
#include <cstring>

#include "kavokey_mp.h"
#include "token/SlotEntry.h"
#include "tools/kavokey/KeyFiles.h"

namespace manager {

namespace {

// A parameter as text: the answer's bytes up to the first zero, without
// trailing blanks.
bool TextParam(CardHandle card, unsigned int selector, std::string &text) {
    char answer[64] = {};
    unsigned int length = sizeof answer;
    if (GetKavoKeyParam(card, selector, answer, &length, 0) != KEY_OK) return false;
    if (length > sizeof answer) length = sizeof answer;
    text.assign(answer, strnlen(answer, length));
    // Token information fields are blank-padded; a label of blanks is none.
    text.erase(text.find_last_not_of(' ') + 1);
    return true;
}

long NumberParam(CardHandle card, unsigned int selector) {
    std::string text;
    if (!TextParam(card, selector, text) || text.empty()) return -1;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' ? value : -1;
}

int Len(const std::string &s) { return static_cast<int>(s.size()); }
int Len(const common::SecretBytes &s) { return static_cast<int>(s.size()); }

std::string SpecWords(KeySpec spec) { return spec == KeySpec::Exchange ? "exchange" : "signature"; }

std::string Quoted(const std::string &name) { return "'" + name + "'"; }

}  // namespace

// A card handle the model owns: the library allocates it, the caller frees it.
class TokenModel::Card {
public:
    Card() = default;
    ~Card() { Reset(); }
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;
    CardHandle *Out() {
        Reset();
        return &m_handle;
    }
    CardHandle Get() const { return m_handle; }
    unsigned long Slot() const {
        return static_cast<unsigned long>(reinterpret_cast<const SlotEntry *>(m_handle)->slotId);
    }
    void Reset() {
        if (m_handle != nullptr) {
            CloseCard(m_handle);
            std::free(m_handle);
        }
        m_handle = nullptr;
    }

private:
    CardHandle m_handle = nullptr;
};

TokenModel::TokenModel() = default;
TokenModel::~TokenModel() = default;

Outcome TokenModel::Tokens(std::vector<Token> &tokens) {
    tokens.clear();
    const std::string what = "reading the tokens present";
    unsigned int count = 0;
    const int rc = GetCardCount(&count);
    if (rc == KEY_ERR_NO_KEY) return Outcome::Done(what);
    if (rc != KEY_OK) return Outcome::Of(what, rc);
    for (unsigned int i = 0; i < count; ++i) {
        Card card;
        const int opened = OpenCardByIndex(card.Out(), static_cast<int>(i));
        // A token taken out since the count ends the list early.
        if (opened == KEY_ERR_NO_KEY || opened == KEY_ERR_PARAM) break;
        if (opened != KEY_OK) return Outcome::Of(what, opened);
        Token token;
        token.index = static_cast<int>(i);
        token.slot = card.Slot();
        TextParam(card.Get(), KAVO_PARAM_LABEL, token.label);
        TextParam(card.Get(), KAVO_PARAM_SERIAL, token.serial);
        TextParam(card.Get(), KAVO_PARAM_MANUFACTURER, token.manufacturer);
        token.freeMemory = NumberParam(card.Get(), KAVO_PARAM_FREE_MEMORY);
        token.freeRsaPairs = NumberParam(card.Get(), KAVO_PARAM_FREE_RSA_PAIRS);
        token.certificates = NumberParam(card.Get(), KAVO_PARAM_CERT_COUNT);
        ModuleView().Facts(token.slot, token.facts);
        tokens.push_back(token);
    }
    return Outcome::Done(what);
}

bool TokenModel::Open(const std::string &serial, const std::string &what, Card &card,
                      Outcome &failed) {
    unsigned int count = 0;
    int rc = GetCardCount(&count);
    if (rc != KEY_OK) {
        failed = Outcome::Of(what, rc);
        return false;
    }
    for (unsigned int i = 0; i < count; ++i) {
        rc = OpenCardByIndex(card.Out(), static_cast<int>(i));
        if (rc != KEY_OK) continue;
        std::string found;
        if (TextParam(card.Get(), KAVO_PARAM_SERIAL, found) && found == serial) return true;
    }
    card.Reset();
    failed = Outcome::Refused(what, "the token " + Quoted(serial) + " is not present");
    return false;
}

Outcome TokenModel::Containers(const std::string &serial, std::vector<Container> &containers) {
    const std::string what = "reading the containers";
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(what, static_cast<int>(ModuleView().Containers(card.Slot(), containers)));
}

Outcome TokenModel::Files(const std::string &serial, std::vector<FileEntry> &files) {
    const std::string what = "reading the data files";
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(what, static_cast<int>(ModuleView().Files(card.Slot(), files)));
}

Outcome TokenModel::LogIn(const std::string &serial, const common::SecretBytes &pin) {
    const std::string what = "logging in";
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(what, VerifyPIN(card.Get(), PIN_TYPE_USER, pin.data(), Len(pin)));
}

bool TokenModel::LoggedIn(const std::string &serial) {
    Card card;
    Outcome failed;
    return Open(serial, "", card, failed) && IsUserPINVerified(card.Get()) == KEY_OK;
}

Outcome TokenModel::ChangePin(const std::string &serial, PinOwner owner,
                              const common::SecretBytes &oldPin,
                              const common::SecretBytes &newPin) {
    const bool so = owner == PinOwner::SecurityOfficer;
    const std::string what = so ? "changing the SO PIN" : "changing the user PIN";
    if (newPin.empty()) return Outcome::Refused(what, "the new PIN is empty");
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(what, ::ChangePIN(card.Get(), so ? PIN_TYPE_SO : PIN_TYPE_USER,
                                         oldPin.data(), Len(oldPin), newPin.data(), Len(newPin)));
}

Outcome TokenModel::Unblock(const std::string &serial, const common::SecretBytes &soPin,
                            const common::SecretBytes &newUserPin) {
    const std::string what = "unblocking the user PIN";
    if (newUserPin.empty()) return Outcome::Refused(what, "the new PIN is empty");
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(
        what, UnLock(card.Get(), soPin.data(), Len(soPin), newUserPin.data(), Len(newUserPin)));
}

Outcome TokenModel::ImportPkcs12(const std::string &serial, const std::vector<unsigned char> &file,
                                 const common::SecretBytes &password, const std::string &container,
                                 KeySpec spec) {
    const std::string what = "importing the PKCS#12 file into " + Quoted(container);
    if (container.empty()) return Outcome::Refused(what, "no container name");
    // The password as a C string for the library and the check.
    common::SecretBytes text(password.data(), password.size());
    text.push_back('\0');
    switch (kavokey::CheckPkcs12(file, text.chars())) {
        case kavokey::PfxCheck::Damaged:
            return Outcome::Refused(what, "the file is no PKCS#12 file, or a damaged one");
        case kavokey::PfxCheck::WrongPassword:
            return Outcome::Refused(what, "wrong password for the PKCS#12 file");
        case kavokey::PfxCheck::Ok:
            break;
    }
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(
        what,
        ImportCertFromFile(card.Get(), file.data(), static_cast<int>(file.size()), text.chars(),
                           container.c_str(), Len(container), static_cast<int>(spec)));
}

Outcome TokenModel::ImportCertificate(const std::string &serial,
                                      const std::vector<unsigned char> &file,
                                      const std::string &container, KeySpec spec) {
    const std::string what = "importing the certificate into " + Quoted(container);
    if (container.empty()) return Outcome::Refused(what, "no container name");
    std::vector<unsigned char> der;
    std::string error;
    if (!kavokey::LoadDer(kavokey::KeyFileKind::Certificate, file, der, error))
        return Outcome::Refused(what, error);
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(
        what, ImportCert(card.Get(), container.c_str(), Len(container), static_cast<int>(spec),
                         der.data(), static_cast<int>(der.size())));
}

Outcome TokenModel::ImportKeyPair(const std::string &serial,
                                  const std::vector<unsigned char> &publicFile,
                                  const std::vector<unsigned char> &privateFile,
                                  const std::string &container, KeySpec spec) {
    const std::string what =
        "importing the " + SpecWords(spec) + " key pair into " + Quoted(container);
    if (container.empty()) return Outcome::Refused(what, "no container name");
    std::vector<unsigned char> pub, pri;
    std::string error;
    if (!kavokey::LoadDer(kavokey::KeyFileKind::PublicKey, publicFile, pub, error))
        return Outcome::Refused(what, "public key: " + error);
    if (!kavokey::LoadDer(kavokey::KeyFileKind::PrivateKey, privateFile, pri, error))
        return Outcome::Refused(what, "private key: " + error);
    Card card;
    Outcome failed;
    Outcome result;
    if (!Open(serial, what, card, failed)) {
        result = failed;
    } else {
        result = Outcome::Of(
            what, ImportRSAKey(card.Get(), container.c_str(), Len(container),
                               static_cast<int>(spec), pub.data(), static_cast<int>(pub.size()),
                               pri.data(), static_cast<int>(pri.size())));
    }
    common::Wipe(pri);
    return result;
}

Outcome TokenModel::ExportPublicKey(const std::string &serial, const std::string &container,
                                    KeySpec spec, bool pem, std::vector<unsigned char> &out) {
    const std::string what =
        "exporting the " + SpecWords(spec) + " public key of " + Quoted(container);
    out.clear();
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    // Room for any RSA key a token holds: the library cannot tell the size
    // beforehand (a null buffer is refused as a bad argument).
    std::vector<unsigned char> der(16384);
    unsigned int length = static_cast<unsigned int>(der.size());
    const int rc = ::ExportPubKey(card.Get(), container.c_str(), Len(container),
                                  static_cast<int>(spec), der.data(), &length);
    if (rc != KEY_OK) return Outcome::Of(what, rc);
    der.resize(length);
    out = pem ? kavokey::RsaPublicKeyPem(der) : der;
    if (out.empty()) return Outcome::Refused(what, "the key could not be written as PEM");
    return Outcome::Done(what);
}

Outcome TokenModel::ReadFile(const std::string &serial, const std::string &name,
                             std::vector<unsigned char> &data) {
    const std::string what = "reading the file " + Quoted(name);
    data.clear();
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    // The size from the module's list: the library reads into a buffer
    // the caller sizes.
    std::vector<FileEntry> files;
    ModuleView().Files(card.Slot(), files);
    unsigned long size = 0;
    for (const FileEntry &f : files)
        if (f.name == name) size = f.size;
    data.resize(size > 0 ? size : 1);
    unsigned long length = static_cast<unsigned long>(data.size());
    const int rc = KavoKeyReadData(card.Get(), name.c_str(), name.size(), data.data(), &length);
    if (rc != KEY_OK) {
        data.clear();
        return Outcome::Of(what, rc);
    }
    data.resize(length < data.size() ? length : data.size());
    return Outcome::Done(what);
}

Outcome TokenModel::AddFile(const std::string &serial, const std::string &name,
                            const std::vector<unsigned char> &data, bool isPrivate) {
    const std::string what = "adding the file " + Quoted(name);
    if (name.empty()) return Outcome::Refused(what, "no file name");
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    int rc = KavoKeyCreateFile(card.Get(), name.c_str(), name.size(), data.size(),
                               isPrivate ? FILE_TYPE_PRIVATE : FILE_TYPE_PUBLIC);
    if (rc != KEY_OK) return Outcome::Of(what, rc);
    if (!data.empty()) {
        rc = KavoKeyWriteData(card.Get(), name.c_str(), name.size(), data.data(), data.size());
        // A file made but not written would show as added: take it away.
        if (rc != KEY_OK) KavoKeyDelFile(card.Get(), name.c_str(), name.size());
    }
    return Outcome::Of(what, rc);
}

Outcome TokenModel::DeleteFile(const std::string &serial, const std::string &name) {
    const std::string what = "deleting the file " + Quoted(name);
    Card card;
    Outcome failed;
    if (!Open(serial, what, card, failed)) return failed;
    return Outcome::Of(what, KavoKeyDelFile(card.Get(), name.c_str(), name.size()));
}

Outcome TokenModel::Initialise(const common::SecretBytes &userPin) {
    const std::string what = "initialising the token";
    if (userPin.empty()) return Outcome::Refused(what, "the new PIN is empty");
    // The maker's initialisation entry reads the PIN up to a zero byte, the
    // length notwithstanding: the library is given a terminated copy.
    common::SecretBytes terminated(userPin.data(), userPin.size());
    terminated.push_back('\0');
    // The arguments kavokey init-token gives by default.
    return Outcome::Of(
        what, InitCard(1, 1, terminated.data(), static_cast<unsigned int>(userPin.size()), 1));
}

}  // namespace manager
