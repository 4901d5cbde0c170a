// The manager's model: the tokens present and what is on them, and the
// operations a token's owner runs, each over the library's exports as an
// application calls them. A token is named by its serial number, so an
// operation reaches the same token however the list has changed since it
// was shown. What the exports do not list (containers, every data file,
// PIN state flags, the model) is read from the module the library loaded.
//
// The library's state is one per process and a card handle is for one
// thread at a time: the caller runs the operations one after another (the
// windows do so on one worker thread). Each reading of the module takes a
// view of its own, made after the library has loaded the module: a view
// kept across operations left the soft token refusing later PIN changes
// with CKR_DEVICE_ERROR.
#pragma once

#include <string>
#include <vector>

#include "common/Secret.h"
#include "manager/core/ModuleView.h"
#include "manager/core/Outcome.h"

namespace manager {

struct Token {
    int index = 0;  // position in the library's list, as it was read
    unsigned long slot = 0;
    std::string label, serial, manufacturer;  // as the library answers them
    TokenFacts facts;                         // from the module; facts.serial empty when unread
    long freeMemory = -1;                     // -1: the library could not tell
    long freeRsaPairs = -1;
    long certificates = -1;
};

enum class PinOwner { User, SecurityOfficer };

enum class KeySpec { Exchange = 1, Signature = 2 };

class TokenModel {
public:
    TokenModel();
    ~TokenModel();
    TokenModel(const TokenModel &) = delete;
    TokenModel &operator=(const TokenModel &) = delete;

    // Every token present; none is not a failure.
    Outcome Tokens(std::vector<Token> &tokens);

    Outcome Containers(const std::string &serial, std::vector<Container> &containers);
    Outcome Files(const std::string &serial, std::vector<FileEntry> &files);

    // Logs the user in with the PIN; without one the library asks in its
    // own dialog whenever an operation needs a login.
    Outcome LogIn(const std::string &serial, const common::SecretBytes &pin);
    // Whether a user login is in force on the token.
    bool LoggedIn(const std::string &serial);
    Outcome ChangePin(const std::string &serial, PinOwner owner, const common::SecretBytes &oldPin,
                      const common::SecretBytes &newPin);
    Outcome Unblock(const std::string &serial, const common::SecretBytes &soPin,
                    const common::SecretBytes &newUserPin);

    // A PKCS#12 file as read; a damaged file and a wrong password are told
    // apart before the token is asked.
    Outcome ImportPkcs12(const std::string &serial, const std::vector<unsigned char> &file,
                         const common::SecretBytes &password, const std::string &container,
                         KeySpec spec);
    // A DER or PEM certificate.
    Outcome ImportCertificate(const std::string &serial, const std::vector<unsigned char> &file,
                              const std::string &container, KeySpec spec);
    // An RSA key pair: the public and the private key, DER or PEM.
    Outcome ImportKeyPair(const std::string &serial, const std::vector<unsigned char> &publicFile,
                          const std::vector<unsigned char> &privateFile,
                          const std::string &container, KeySpec spec);
    // The container's public key, PKCS#1 DER or PEM.
    Outcome ExportPublicKey(const std::string &serial, const std::string &container, KeySpec spec,
                            bool pem, std::vector<unsigned char> &out);

    Outcome ReadFile(const std::string &serial, const std::string &name,
                     std::vector<unsigned char> &data);
    Outcome AddFile(const std::string &serial, const std::string &name,
                    const std::vector<unsigned char> &data, bool isPrivate);
    Outcome DeleteFile(const std::string &serial, const std::string &name);

    // Initialises the first token of the list, erasing everything on it, with
    // the new user PIN.
    Outcome Initialise(const common::SecretBytes &userPin);

private:
    class Card;
    // Opens the token with the serial; false with the outcome set.
    bool Open(const std::string &serial, const std::string &what, Card &card, Outcome &failed);
};

}  // namespace manager
