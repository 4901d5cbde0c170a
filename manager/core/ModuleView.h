// What the manager shows beyond the library's answers, read from the token
// module the library has loaded in this process: the token information
// (model, versions, memory, PIN state flags), every data file, and the
// objects of the key containers with their certificates. Only reads, over
// read-only sessions of its own; a module the library has not started
// answers nothing.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

namespace manager {

struct PinState {
    bool countLow = false;  // a wrong PIN was given since the last login
    bool finalTry = false;  // one try is left
    bool locked = false;
};

struct TokenFacts {
    std::string label, manufacturer, model, serial;
    std::string hardwareVersion, firmwareVersion;  // "major.minor"
    unsigned long totalPublic = 0, freePublic = 0, totalPrivate = 0, freePrivate = 0;
    bool initialised = false;
    PinState user, so;
};

struct FileEntry {
    std::string name;
    unsigned long size = 0;
    bool isPrivate = false;
};

// One side of a container (its exchange or its signature key spec).
struct KeySide {
    bool publicKey = false;
    bool privateKey = false;
    unsigned long modulusBits = 0;           // of the public key, 0 when unknown
    std::vector<unsigned char> certificate;  // DER; empty when none
};

struct Container {
    std::string name;
    KeySide exchange, signature;
};

class ModuleView {
public:
    ModuleView();
    ~ModuleView();
    ModuleView(const ModuleView &) = delete;
    ModuleView &operator=(const ModuleView &) = delete;

    bool Available() const { return m_functions != nullptr; }
    // CKR_OK or what the module answered.
    CK_RV Facts(unsigned long slot, TokenFacts &facts) const;
    CK_RV Files(unsigned long slot, std::vector<FileEntry> &files) const;
    // The containers named by the objects this process may see (private
    // keys only under a login), in name order.
    CK_RV Containers(unsigned long slot, std::vector<Container> &containers) const;

private:
    void *m_module = nullptr;
    CK_FUNCTION_LIST *m_functions = nullptr;
};

}  // namespace manager
