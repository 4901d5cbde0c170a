// kavokey verbs for key containers: certificate, PKCS#12 and RSA key import,
// public key export. Files are DER or PEM; the library gets DER. The imports
// need a user login: run them under "kavokey login -- ...", or the library's
// own PIN dialog appears. The PFX password is typed without echo, or read as
// a line of standard input with --stdin.
#include <cstdio>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "PinInput.h"
#include "VerbSupport.h"
#include "Verbs.h"
#include "common/Secret.h"
#include "kavokey_mp.h"

namespace kavokey {

namespace {

// Moves certificates and RSA keys from files into a token's containers, and public keys back out.
// An import loads and converts its file first, opens the card next and calls the library last, so
// a bad file is refused before the token is involved. Buffers with private keys are wiped once the
// library call returns, before the outcome is reported. The PKCS#12 import also tests the password
// against the file before it opens the card. Export runs the other way: card first, then the
// choice of DER or PEM, then the output.
std::string Container(const Args &args) {
    return "container " + Quoted(args.operands[0]) + " (key spec " + std::to_string(args.keySpec) +
           ")";
}

// Turns the library's result into message and exit status. The objects text must fit after "the"
// in both messages: "private key" gives "importing the private key into ..." and "imported the
// private key into ...".
int ReportImport(const Reporter &report, int rv, const char *objects, const Args &args) {
    if (rv != KEY_OK)
        return report.Fail(std::string("importing the ") + objects + " into " + Container(args),
                           rv);
    std::printf("imported the %s into %s\n", objects, Container(args).c_str());
    return kExitOk;
}

bool LoadFile(KeyFileKind kind, const std::string &path, std::vector<unsigned char> &der,
              const Reporter &report) {
    std::vector<unsigned char> file;
    std::string error;
    if (!ReadFileBytes(path, file, error)) {
        report.Problem(error);
        return false;
    }
    const bool ok = LoadDer(kind, file, der, error);
    common::Wipe(file);
    if (!ok) report.Problem(Quoted(path) + ": " + error);
    return ok;
}

int ContainerLen(const std::string &name) { return static_cast<int>(name.size()); }

}  // namespace

// Refuses "-" as well as a missing option: unlike the secret key verbs, the private key must come
// from a named file.
bool CheckImportRsa(const Args &args, std::string &error) {
    if (!args.keyFile.empty() && args.keyFile != "-") return true;
    error = "give the private key file with --key-file FILE";
    return false;
}

int ImportCertVerb(const Args &args, const Reporter &report) {
    std::vector<unsigned char> der;
    if (!LoadFile(KeyFileKind::Certificate, args.in, der, report)) return kExitFailure;
    OwnedCard card;
    if (!OpenCardOrReport(args, report, card)) return kExitFailure;
    const std::string &name = args.operands[0];
    const int rv = ImportCert(card.handle, name.c_str(), ContainerLen(name), args.keySpec,
                              der.data(), static_cast<int>(der.size()));
    return ReportImport(report, rv, "certificate", args);
}

// The import needs the user's login. Without one in force the library
// shows its PIN dialog; where it cannot (no display, or the security
// officer logged in), the verb says so before it asks the password.
bool CanGetLogin(const Reporter &report, CardHandle card) {
    if (IsUserPINVerified(card) == KEY_OK) return true;
    if (CurrentLogin() != LoginInForce::SecurityOfficer && HaveDisplay()) return true;
    const std::string why = CurrentLogin() == LoginInForce::SecurityOfficer
                                ? "the SO is logged in"
                                : "nobody is logged in and there is no display for the PIN dialog";
    report.Problem("importing a PKCS#12 file needs the user's login, and " + why + ": " +
                   report.LoginHint() + " (the password was not asked)");
    return false;
}

int ImportPfxVerb(const Args &args, const Reporter &report) {
    std::vector<unsigned char> pfx;
    std::string error;
    if (!ReadFileBytes(args.in, pfx, error)) return report.Problem(error);
    if (CheckPkcs12(pfx, nullptr) == PfxCheck::Damaged) {
        common::Wipe(pfx);
        return report.Problem(Quoted(args.in) + " is no PKCS#12 file, or a damaged one");
    }
    OwnedCard card;
    if (!OpenCardOrReport(args, report, card) || !CanGetLogin(report, card.handle)) {
        common::Wipe(pfx);
        return kExitFailure;
    }
    PinBuffer password;
    if (!ReadPin(args.pinsFromStdin ? PinSource::Stdin : PinSource::Terminal, "PFX password",
                 password, error, SecretKind::Password)) {
        common::Wipe(pfx);
        return report.Problem(error);
    }
    // The library takes the password as a zero-terminated string.
    std::vector<unsigned char> text(password.Data(), password.Data() + password.Length());
    text.push_back(0);
    const char *pass = reinterpret_cast<const char *>(text.data());
    if (CheckPkcs12(pfx, pass) == PfxCheck::WrongPassword) {
        common::Wipe(text);
        common::Wipe(pfx);
        return report.Problem("wrong password for " + Quoted(args.in));
    }
    const std::string &name = args.operands[0];
    const int rv = ImportCertFromFile(card.handle, pfx.data(), static_cast<int>(pfx.size()), pass,
                                      name.c_str(), ContainerLen(name), args.keySpec);
    common::Wipe(text);
    common::Wipe(pfx);
    return ReportImport(report, rv, "private key, public key and certificate", args);
}

namespace {

// kind: KeyFileKind::PublicKey or KeyFileKind::PrivateKey.
int ImportKey(const Args &args, const Reporter &report, KeyFileKind kind) {
    const bool privateKey = kind == KeyFileKind::PrivateKey;
    std::vector<unsigned char> der;
    if (!LoadFile(kind, args.in, der, report)) return kExitFailure;
    OwnedCard card;
    if (!OpenCardOrReport(args, report, card)) {
        common::Wipe(der);
        return kExitFailure;
    }
    const std::string &name = args.operands[0];
    const int rv = privateKey
                       ? ImportPriKey(card.handle, name.c_str(), ContainerLen(name), args.keySpec,
                                      der.data(), static_cast<int>(der.size()))
                       : ImportPubKey(card.handle, name.c_str(), ContainerLen(name), args.keySpec,
                                      der.data(), static_cast<int>(der.size()));
    common::Wipe(der);
    return ReportImport(report, rv, privateKey ? "private key" : "public key", args);
}

}  // namespace

int ImportPubKeyVerb(const Args &args, const Reporter &report) {
    return ImportKey(args, report, KeyFileKind::PublicKey);
}

int ImportPriKeyVerb(const Args &args, const Reporter &report) {
    return ImportKey(args, report, KeyFileKind::PrivateKey);
}

int ImportRsaVerb(const Args &args, const Reporter &report) {
    std::vector<unsigned char> pub, pri;
    if (!LoadFile(KeyFileKind::PublicKey, args.in, pub, report) ||
        !LoadFile(KeyFileKind::PrivateKey, args.keyFile, pri, report)) {
        common::Wipe(pri);
        return kExitFailure;
    }
    OwnedCard card;
    if (!OpenCardOrReport(args, report, card)) {
        common::Wipe(pri);
        return kExitFailure;
    }
    const std::string &name = args.operands[0];
    const int rv =
        ImportRSAKey(card.handle, name.c_str(), ContainerLen(name), args.keySpec, pub.data(),
                     static_cast<int>(pub.size()), pri.data(), static_cast<int>(pri.size()));
    common::Wipe(pri);
    return ReportImport(report, rv, "public and private key", args);
}

int ExportPubKeyVerb(const Args &args, const Reporter &report) {
    OwnedCard card;
    if (!OpenCardOrReport(args, report, card)) return kExitFailure;
    // Room for any RSA key a token holds; the library cannot tell the size.
    std::vector<unsigned char> der(16384);
    unsigned int len = static_cast<unsigned int>(der.size());
    const std::string &name = args.operands[0];
    const int rv =
        ExportPubKey(card.handle, name.c_str(), ContainerLen(name), args.keySpec, der.data(), &len);
    if (rv != KEY_OK) return report.Fail("exporting the public key of " + Container(args), rv);
    der.resize(len);
    const std::string &path = args.out;
    const bool pem = args.pem || args.pkcs1 ||
                     (path.size() > 4 && path.compare(path.size() - 4, 4, ".pem") == 0);
    const std::vector<unsigned char> bytes = args.pkcs1 ? RsaPublicKeyPem(der)
                                             : pem      ? SubjectPublicKeyPem(der)
                                                        : der;
    if (bytes.empty())
        return report.Problem("the token's public key of " + Container(args) +
                              " is no RSAPublicKey; written nowhere");
    const char *form = args.pkcs1 ? "PEM, RSA PUBLIC KEY" : pem ? "PEM, PUBLIC KEY" : "DER";
    if (!WriteAll(path, bytes.data(), bytes.size(), report)) return kExitFailure;
    if (path != "-")
        std::printf("wrote the public key of %s to %s (%s)\n", Container(args).c_str(),
                    Quoted(path).c_str(), form);
    return kExitOk;
}

}  // namespace kavokey
