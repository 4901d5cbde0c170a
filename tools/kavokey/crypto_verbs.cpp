// kavokey verbs of the cipher operations: RSA with a container's key pairs,
// secret key import and ECB ciphering over files or the standard streams.
// Keys never come from the command line. The verbs log nobody in: run them
// after "login --" for the login to be in force, or the PIN prompt asks.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"
#include "platform/BinaryStdio.h"

namespace {

struct CryptoArgs {
    std::vector<std::string> positional;
    std::string in = "-";
    std::string out = "-";
    std::string keyFile;
    int keySpec = KEY_SPEC_EXCHANGE;
    kavokey::CardChoice card;
};

bool ParseArgs(std::vector<std::string> args, CryptoArgs &parsed) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == "--in" || a == "--out" || a == "--key-file" || a == "--spec" || a == "--label" ||
             a == "--index") &&
            !hasValue) {
            std::fprintf(stderr, "kavokey: %s needs a value\n", a.c_str());
            return false;
        }
        if (a == "--in") {
            parsed.in = args[++i];
        } else if (a == "--out") {
            parsed.out = args[++i];
        } else if (a == "--key-file") {
            parsed.keyFile = args[++i];
        } else if (a == "--spec") {
            parsed.keySpec = std::atoi(args[++i].c_str());
        } else if (a == "--label" || a == "--index") {
            if (kavokey::TakeCardOption(args, i, parsed.card) == kavokey::OptionTaken::Bad)
                return false;
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            std::fprintf(stderr, "kavokey: unknown option %s\n", a.c_str());
            return false;
        } else {
            parsed.positional.push_back(a);
        }
    }
    return true;
}

int Fail(const char *what, int rc) {
    std::fprintf(stderr, "kavokey: %s failed: 0x%08X %s\n", what, static_cast<unsigned>(rc),
                 GetLastErrorMsg());
    return 1;
}

// Reads a whole file, or standard input for "-".
bool ReadAll(const std::string &path, std::vector<unsigned char> &data) {
    FILE *f = kavokey::OpenInput(path);
    if (f == nullptr) {
        std::fprintf(stderr, "kavokey: cannot open %s\n", path.c_str());
        return false;
    }
    const bool ok = kavokey::ReadToEnd(f, data);
    if (!ok) std::fprintf(stderr, "kavokey: cannot read %s\n", path.c_str());
    return ok;
}

bool WriteAll(const std::string &path, const unsigned char *data, size_t len) {
    FILE *f = kavokey::OpenOutput(path);
    if (f == nullptr) {
        std::fprintf(stderr, "kavokey: cannot create %s\n", path.c_str());
        return false;
    }
    const bool ok = kavokey::WriteAndClose(f, data, len);
    if (!ok) std::fprintf(stderr, "kavokey: cannot write %s\n", path.c_str());
    return ok;
}

// Wipes the bytes of a buffer that held key material or plaintext.
void Wipe(std::vector<unsigned char> &v) {
    volatile unsigned char *p = v.data();
    for (size_t i = 0; i < v.size(); ++i) p[i] = 0;
}

class Card {
public:
    explicit Card(const CryptoArgs &a) { m_rc = kavokey::OpenChosenCard(a.card, &m_hCard); }
    // The library never frees card handles; the caller does.
    ~Card() {
        if (m_hCard) CloseCard(m_hCard);
        std::free(m_hCard);
    }
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;
    int Result() const { return m_rc; }
    CardHandle Handle() const { return m_hCard; }

private:
    CardHandle m_hCard = nullptr;
    int m_rc = KEY_OK;
};

int RunRsa(const std::vector<std::string> &args, bool encrypt) {
    CryptoArgs a;
    if (!ParseArgs(args, a) || a.positional.size() != 1) {
        std::fprintf(stderr, "kavokey: give one container name\n");
        return 2;
    }
    platform::SetStdioBinary();
    const std::string &container = a.positional[0];
    std::vector<unsigned char> in;
    if (!ReadAll(a.in, in)) return 1;

    Card card(a);
    if (card.Result() != KEY_OK) return Fail("OpenCard", card.Result());
    std::vector<unsigned char> out(1024);
    unsigned long outLen = static_cast<unsigned long>(out.size());
    const int len = static_cast<int>(container.size());
    const int rc = encrypt ? EncryptData(card.Handle(), container.c_str(), len, a.keySpec,
                                         in.data(), in.size(), out.data(), &outLen)
                           : DecryptData(card.Handle(), container.c_str(), len, a.keySpec,
                                         in.data(), in.size(), out.data(), &outLen);
    Wipe(in);
    if (rc != KEY_OK) return Fail(encrypt ? "EncryptData" : "DecryptData", rc);
    const bool ok = WriteAll(a.out, out.data(), outLen);
    Wipe(out);
    return ok ? 0 : 1;
}

int EncryptVerb(const std::vector<std::string> &args) { return RunRsa(args, true); }
int DecryptVerb(const std::vector<std::string> &args) { return RunRsa(args, false); }

int AlgorithmNumber(const std::string &name) {
    if (name == "des" || name == "1") return SYMALG_DES;
    if (name == "3des" || name == "2") return SYMALG_3DES;
    if (name == "ssf" || name == "3") return SYMALG_SSF;
    return 0;
}

// Imports the key of the key file; the card then holds it for the cipher
// calls.
bool ImportKey(const CryptoArgs &a, int alg, const Card &card) {
    std::vector<unsigned char> key;
    if (!ReadAll(a.keyFile, key)) return false;
    const int rc = ImportSymKey(card.Handle(), alg, key.data(), key.size());
    Wipe(key);
    if (rc != KEY_OK) {
        Fail("ImportSymKey", rc);
        return false;
    }
    return true;
}

int RunSym(const std::vector<std::string> &args, int mode) {
    CryptoArgs a;
    const int alg =
        ParseArgs(args, a) && a.positional.size() == 1 ? AlgorithmNumber(a.positional[0]) : 0;
    if (alg == 0 || a.keyFile.empty()) {
        std::fprintf(stderr, "kavokey: give des, 3des or ssf and --key-file FILE\n");
        return 2;
    }
    if (a.keyFile == "-" && mode != 0 && a.in == "-") {
        std::fprintf(stderr, "kavokey: standard input can carry the key or the data, not both\n");
        return 2;
    }
    platform::SetStdioBinary();
    std::vector<unsigned char> in;
    if (mode != 0 && !ReadAll(a.in, in)) return 1;

    Card card(a);
    if (card.Result() != KEY_OK) return Fail("OpenCard", card.Result());
    if (!ImportKey(a, alg, card)) return 1;
    if (mode == 0) {
        std::fprintf(stderr, "kavokey: secret key imported\n");
        return 0;
    }

    const bool encrypt = mode > 0;
    // ECB with padding: at most one block more than the input.
    std::vector<unsigned char> out(in.size() + 16);
    unsigned long outLen = static_cast<unsigned long>(out.size());
    const int rc = encrypt
                       ? SymEncryptData(card.Handle(), in.data(), in.size(), out.data(), &outLen)
                       : SymDecryptData(card.Handle(), in.data(), in.size(), out.data(), &outLen);
    Wipe(in);
    if (rc != KEY_OK) return Fail(encrypt ? "SymEncryptData" : "SymDecryptData", rc);
    const bool ok = WriteAll(a.out, out.data(), outLen);
    Wipe(out);
    return ok ? 0 : 1;
}

int ImportSymKeyVerb(const std::vector<std::string> &args) { return RunSym(args, 0); }
int SymEncryptVerb(const std::vector<std::string> &args) { return RunSym(args, 1); }
int SymDecryptVerb(const std::vector<std::string> &args) { return RunSym(args, -1); }

}  // namespace

KAVOKEY_VERB("encrypt",
             "CONTAINER [--spec 1|2] [--in F] [--out F] [--label L|--index N]  RSA with the "
             "container's key pair (spec 2: private-key encryption)",
             EncryptVerb);
KAVOKEY_VERB("decrypt",
             "CONTAINER [--spec 1|2] [--in F] [--out F] [--label L|--index N]  RSA decryption "
             "(spec 2: recovery with the public key, no PIN)",
             DecryptVerb);
KAVOKEY_VERB("import-symkey",
             "des|3des|ssf --key-file F|- [--label L|--index N]  import a raw secret key",
             ImportSymKeyVerb);
KAVOKEY_VERB("sym-encrypt",
             "des|3des|ssf --key-file F [--in F] [--out F] [--label L|--index N]  import the key, "
             "pad and encrypt (ECB)",
             SymEncryptVerb);
KAVOKEY_VERB("sym-decrypt",
             "des|3des|ssf --key-file F [--in F] [--out F] [--label L|--index N]  import the key, "
             "decrypt and unpad (ECB)",
             SymDecryptVerb);
