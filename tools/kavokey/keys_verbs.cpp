// kavokey verbs for key containers: certificate, PKCS#12 and RSA key import,
// public key export. Files are DER or PEM; the library gets DER. The imports
// need a user login: run them under "kavokey login -- ...", or the library's
// own PIN prompt appears. The PFX password is typed without echo, or read as
// a line of standard input with --stdin.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "PinInput.h"
#include "Verb.h"
#include "VerbSupport.h"
#include "kavokey_mp.h"

namespace {

using kavokey::KeyFileKind;
using kavokey::OwnedCard;

// Options shared by the verbs of this file.
struct KeyOptions {
    kavokey::CardChoice card;  // --label or --index: the token to open
    bool pem = false;          // --pem: write PEM instead of DER
    kavokey::PinSource pinSource = kavokey::PinSource::Terminal;
    std::vector<std::string> operands;
};

bool ParseOptions(std::vector<std::string> args, KeyOptions &opts) {
    opts.pinSource = kavokey::TakePinSource(args);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        const kavokey::OptionTaken taken = kavokey::TakeCardOption(args, i, opts.card);
        if (taken == kavokey::OptionTaken::Bad) return false;
        if (taken == kavokey::OptionTaken::Yes) continue;
        if (a == "--pem") {
            opts.pem = true;
        } else if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::fprintf(stderr, "kavokey: unknown option %s\n", a.c_str());
            return false;
        } else {
            opts.operands.push_back(a);
        }
    }
    return true;
}

int Report(const char *what, int rv) {
    if (rv == KEY_OK) return 0;
    std::fprintf(stderr, "kavokey: %s failed: 0x%08X %s\n", what, static_cast<unsigned>(rv),
                 GetLastErrorMsg());
    return 1;
}

// The outcome of an import: what went into which container, or the failure.
int ReportImport(const char *what, int rv, const char *objects, const std::string &container,
                 int keySpec) {
    if (int rc = Report(what, rv)) return rc;
    std::printf("imported %s into container '%s', key spec %d\n", objects, container.c_str(),
                keySpec);
    return 0;
}

int OpenTheCard(const KeyOptions &opts, CardHandle *card) {
    return Report("opening the token", kavokey::OpenChosenCard(opts.card, card));
}

bool ParseKeySpec(const std::string &text, int *keySpec) {
    if (text == "1" || text == "exchange") {
        *keySpec = KEY_SPEC_EXCHANGE;
    } else if (text == "2" || text == "signature") {
        *keySpec = KEY_SPEC_SIGNATURE;
    } else {
        std::fprintf(stderr, "kavokey: key spec must be 1 (exchange) or 2 (signature)\n");
        return false;
    }
    return true;
}

// Parses the options, checks the operand count (container, key spec and
// files) and opens the card. 0 when the verb may go on.
int Prepare(const std::vector<std::string> &args, size_t files, KeyOptions &opts, int *keySpec,
            CardHandle *card) {
    if (!ParseOptions(args, opts)) return 2;
    if (opts.operands.size() != 2 + files) {
        std::fprintf(stderr, "kavokey: expected a container, a key spec and %zu file(s)\n", files);
        return 2;
    }
    if (!ParseKeySpec(opts.operands[1], keySpec)) return 2;
    return OpenTheCard(opts, card);
}

bool LoadFile(KeyFileKind kind, const std::string &path, std::vector<unsigned char> &der) {
    std::vector<unsigned char> file;
    std::string error;
    bool ok = kavokey::ReadFileBytes(path, file, error) && kavokey::LoadDer(kind, file, der, error);
    kavokey::WipeBytes(file);
    if (!ok) std::fprintf(stderr, "kavokey: %s: %s\n", path.c_str(), error.c_str());
    return ok;
}

int ContainerLen(const std::string &name) { return static_cast<int>(name.size()); }

int ImportCertVerb(const std::vector<std::string> &args) {
    KeyOptions opts;
    int keySpec = 0;
    OwnedCard owned;
    CardHandle &card = owned.handle;
    if (int rc = Prepare(args, 1, opts, &keySpec, &card)) return rc;
    std::vector<unsigned char> der;
    if (!LoadFile(KeyFileKind::Certificate, opts.operands[2], der)) return 1;
    const std::string &name = opts.operands[0];
    int rv = ImportCert(card, name.c_str(), ContainerLen(name), keySpec, der.data(),
                        static_cast<int>(der.size()));
    return ReportImport("ImportCert", rv, "certificate", name, keySpec);
}

int ImportPfxVerb(const std::vector<std::string> &args) {
    KeyOptions opts;
    int keySpec = 0;
    OwnedCard owned;
    CardHandle &card = owned.handle;
    if (int rc = Prepare(args, 1, opts, &keySpec, &card)) return rc;
    std::vector<unsigned char> pfx;
    std::string error;
    if (!kavokey::ReadFileBytes(opts.operands[2], pfx, error)) {
        std::fprintf(stderr, "kavokey: %s\n", error.c_str());
        return 1;
    }
    kavokey::PinBuffer password;
    if (!kavokey::ReadPin(opts.pinSource, "PFX password: ", password, error)) {
        std::fprintf(stderr, "kavokey: %s\n", error.c_str());
        kavokey::WipeBytes(pfx);
        return 1;
    }
    // The library takes the password as a zero-terminated string.
    std::vector<unsigned char> text(password.Data(), password.Data() + password.Length());
    text.push_back(0);
    const std::string &name = opts.operands[0];
    int rv = ImportCertFromFile(card, pfx.data(), static_cast<int>(pfx.size()),
                                reinterpret_cast<const char *>(text.data()), name.c_str(),
                                ContainerLen(name), keySpec);
    kavokey::WipeBytes(text);
    kavokey::WipeBytes(pfx);
    return ReportImport("ImportCertFromFile", rv, "private key, public key and certificate", name,
                        keySpec);
}

int ImportKeyVerb(const std::vector<std::string> &args, bool privateKey) {
    KeyOptions opts;
    int keySpec = 0;
    OwnedCard owned;
    CardHandle &card = owned.handle;
    if (int rc = Prepare(args, 1, opts, &keySpec, &card)) return rc;
    std::vector<unsigned char> der;
    if (!LoadFile(privateKey ? KeyFileKind::PrivateKey : KeyFileKind::PublicKey, opts.operands[2],
                  der))
        return 1;
    const std::string &name = opts.operands[0];
    int rv = privateKey ? ImportPriKey(card, name.c_str(), ContainerLen(name), keySpec, der.data(),
                                       static_cast<int>(der.size()))
                        : ImportPubKey(card, name.c_str(), ContainerLen(name), keySpec, der.data(),
                                       static_cast<int>(der.size()));
    kavokey::WipeBytes(der);
    return ReportImport(privateKey ? "ImportPriKey" : "ImportPubKey", rv,
                        privateKey ? "private key" : "public key", name, keySpec);
}

int ImportPubKeyVerb(const std::vector<std::string> &args) { return ImportKeyVerb(args, false); }
int ImportPriKeyVerb(const std::vector<std::string> &args) { return ImportKeyVerb(args, true); }

int ImportRsaVerb(const std::vector<std::string> &args) {
    KeyOptions opts;
    int keySpec = 0;
    OwnedCard owned;
    CardHandle &card = owned.handle;
    if (int rc = Prepare(args, 2, opts, &keySpec, &card)) return rc;
    std::vector<unsigned char> pub, pri;
    if (!LoadFile(KeyFileKind::PublicKey, opts.operands[2], pub) ||
        !LoadFile(KeyFileKind::PrivateKey, opts.operands[3], pri)) {
        kavokey::WipeBytes(pri);
        return 1;
    }
    const std::string &name = opts.operands[0];
    int rv = ImportRSAKey(card, name.c_str(), ContainerLen(name), keySpec, pub.data(),
                          static_cast<int>(pub.size()), pri.data(), static_cast<int>(pri.size()));
    kavokey::WipeBytes(pri);
    return ReportImport("ImportRSAKey", rv, "public and private key", name, keySpec);
}

int ExportPubKeyVerb(const std::vector<std::string> &args) {
    KeyOptions opts;
    int keySpec = 0;
    OwnedCard owned;
    CardHandle &card = owned.handle;
    if (int rc = Prepare(args, 1, opts, &keySpec, &card)) return rc;
    // Room for any RSA key a token holds; the library cannot tell the size.
    std::vector<unsigned char> der(16384);
    unsigned int len = static_cast<unsigned int>(der.size());
    const std::string &name = opts.operands[0];
    if (int rc = Report("ExportPubKey", ExportPubKey(card, name.c_str(), ContainerLen(name),
                                                     keySpec, der.data(), &len)))
        return rc;
    der.resize(len);
    const std::string &path = opts.operands[2];
    bool pem = opts.pem || (path.size() > 4 && path.compare(path.size() - 4, 4, ".pem") == 0);
    std::string error;
    if (!kavokey::WriteFileBytes(path, pem ? kavokey::RsaPublicKeyPem(der) : der, error)) {
        std::fprintf(stderr, "kavokey: %s\n", error.c_str());
        return 1;
    }
    std::printf("wrote the public key of container '%s', key spec %d, to %s (%s)\n", name.c_str(),
                keySpec, path.c_str(), pem ? "PEM" : "DER");
    return 0;
}

}  // namespace

KAVOKEY_VERB("import-cert",
             "[--label L|--index N] CONTAINER KEYSPEC CERT  "
             "import a DER or PEM certificate",
             ImportCertVerb);
KAVOKEY_VERB("import-pfx",
             "[--label L|--index N] [--stdin] CONTAINER KEYSPEC PFX  "
             "import key pair and certificate of a PKCS#12 file (asks for its password)",
             ImportPfxVerb);
KAVOKEY_VERB("import-pubkey",
             "[--label L|--index N] CONTAINER KEYSPEC KEY  "
             "import an RSA public key (DER or PEM)",
             ImportPubKeyVerb);
KAVOKEY_VERB("import-prikey",
             "[--label L|--index N] CONTAINER KEYSPEC KEY  "
             "import an RSA private key (DER or PEM)",
             ImportPriKeyVerb);
KAVOKEY_VERB("import-rsa",
             "[--label L|--index N] CONTAINER KEYSPEC PUB PRI  "
             "import an RSA public and private key",
             ImportRsaVerb);
KAVOKEY_VERB("export-pubkey",
             "[--label L|--index N] [--pem] CONTAINER KEYSPEC OUT  "
             "write the container's RSA public key (DER, or PEM with --pem or a .pem name)",
             ExportPubKeyVerb);
