// kavokey verbs of the cipher operations: RSA with a container's key pairs,
// secret key import and ECB ciphering over files or the standard streams.
// Keys never come from the command line. The verbs log nobody in: run them
// after "login --" for the login to be in force, or the PIN dialog asks.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "VerbSupport.h"
#include "Verbs.h"
#include "common/Secret.h"
#include "kavokey_mp.h"
#include "platform/BinaryStdio.h"

namespace kavokey {

namespace {

// An opened card closed and freed with the scope.
class Card {
public:
    // A constructor has no return value, so a failed open is kept as a null handle: Opened() then
    // answers false and the destructor closes nothing. The failure has been reported by then, so
    // callers just return.
    Card(const Args &args, const Reporter &report) {
        if (!OpenCardOrReport(args, report, m_owned)) m_owned.handle = nullptr;
    }
    // Runs on each way out of RunRsa and RunSym, and closes the card before m_owned is destroyed.
    ~Card() {
        if (m_owned.handle) CloseCard(m_owned.handle);
    }
    // A copy would hold the same handle and close it a second time.
    Card(const Card &) = delete;
    Card &operator=(const Card &) = delete;
    bool Opened() const { return m_owned.handle != nullptr; }
    CardHandle Handle() const { return m_owned.handle; }

private:
    OwnedCard m_owned;
};

std::string Container(const Args &args) {
    return "container " + Quoted(args.operands[0]) + " (key spec " + std::to_string(args.keySpec) +
           ")";
}

enum class RsaMode { Encrypt, Decrypt };

// The modulus size in bytes of the container's public key; 0 when the
// token has none there.
size_t KeyBytes(const Args &args, CardHandle card) {
    std::vector<unsigned char> der(16384);
    unsigned int len = static_cast<unsigned int>(der.size());
    const std::string &name = args.operands[0];
    if (ExportPubKey(card, name.c_str(), static_cast<int>(name.size()), args.keySpec, der.data(),
                     &len) != KEY_OK)
        return 0;
    der.resize(len);
    return static_cast<size_t>(RsaPublicKeyBits(der) + 7) / 8;
}

// The library answers LAYER_ERR_NOT_FOUND both for a missing key pair and
// for an input the key cannot take; the verb tells which is likely, from
// the key's size where the token has the key.
std::string NotFoundWords(const Args &args, CardHandle card, RsaMode mode, size_t inLen) {
    const size_t keyBytes = KeyBytes(args, card);
    const std::string input = "the input of " + std::to_string(inLen) + " bytes";
    if (keyBytes == 0)
        return "no key pair in " + Container(args) + " (check its name and key spec), or " + input +
               " does not fit its key";
    const std::string key = "the key has " + std::to_string(keyBytes * 8) + " bits";
    if (mode == RsaMode::Decrypt)
        return inLen != keyBytes
                   ? input + " is not one block of the key's size: decrypt takes exactly " +
                         std::to_string(keyBytes) + " bytes (" + key + ")"
                   : input + " is no block the key made (" + key + "), or the library refused it";
    return inLen + 11 > keyBytes
               ? input + " is too long: encrypt takes at most " + std::to_string(keyBytes - 11) +
                     " bytes (" + key + ", less 11 bytes of padding)"
               : "the library refused " + input + " (" + key + ")";
}

int RunRsa(const Args &args, const Reporter &report, RsaMode mode) {
    const bool encrypt = mode == RsaMode::Encrypt;
    platform::SetStdioBinary();
    const std::string &container = args.operands[0];
    std::vector<unsigned char> in;
    if (!ReadAll(args.in, in, report)) return kExitFailure;

    Card card(args, report);
    if (!card.Opened()) return kExitFailure;
    std::vector<unsigned char> out(1024);
    unsigned long outLen = static_cast<unsigned long>(out.size());
    const int len = static_cast<int>(container.size());
    const int rc = encrypt ? EncryptData(card.Handle(), container.c_str(), len, args.keySpec,
                                         in.data(), in.size(), out.data(), &outLen)
                           : DecryptData(card.Handle(), container.c_str(), len, args.keySpec,
                                         in.data(), in.size(), out.data(), &outLen);
    const size_t inLen = in.size();
    common::Wipe(in);
    const std::string what = (encrypt ? "encrypting with " : "decrypting with ") + Container(args);
    if (rc == LAYER_ERR_NOT_FOUND)
        return report.FailWith(what, NotFoundWords(args, card.Handle(), mode, inLen), rc);
    if (rc != KEY_OK) return report.Fail(what, rc);
    const bool ok = WriteAll(args.out, out.data(), outLen, report);
    common::Wipe(out);
    if (!ok) return kExitFailure;
    if (args.out != "-")
        std::printf("%s %zu bytes with %s: %lu bytes to %s\n", encrypt ? "encrypted" : "decrypted",
                    inLen, Container(args).c_str(), outLen, Quoted(args.out).c_str());
    return kExitOk;
}

const char kSymKeySizeWords[] = "des takes 8-byte keys, 3des 24-byte keys, ssf 16-byte keys";

// Takes the name or its digit, so "3des" and "2" give the same number. CheckSymVerb reads 0 as
// unknown, so no algorithm may have that value.
int AlgorithmNumber(const std::string &name) {
    if (name == "des" || name == "1") return SYMALG_DES;
    if (name == "3des" || name == "2") return SYMALG_3DES;
    if (name == "ssf" || name == "3") return SYMALG_SSF;
    return 0;
}

// Imports the key of the key file; the card then holds it for the cipher
// calls.
bool ImportKey(const Args &args, int alg, const Card &card, const Reporter &report) {
    std::vector<unsigned char> key;
    if (!ReadAll(args.keyFile, key, report)) return false;
    const int rc = ImportSymKey(card.Handle(), alg, key.data(), key.size());
    const size_t keyLen = key.size();
    common::Wipe(key);
    if (rc == KEY_OK) return true;
    const std::string what = "importing the " + args.operands[0] + " key of " +
                             Quoted(args.keyFile == "-" ? "standard input" : args.keyFile);
    if (rc == LAYER_ERR_SYMKEY) {
        report.FailWith(
            what,
            "the token refused the " + std::to_string(keyLen) + "-byte key; " + kSymKeySizeWords,
            rc);
    } else {
        report.Fail(what, rc);
    }
    return false;
}

// Import stops once the key is on the card; the other two also read data and run the cipher with
// that key.
enum class SymMode { Import, Encrypt, Decrypt };

int RunSym(const Args &args, const Reporter &report, SymMode mode) {
    const int alg = AlgorithmNumber(args.operands[0]);
    if (mode != SymMode::Import && args.keyFile == "-" && args.in == "-")
        return report.Usage("standard input can carry the key or the data, not both");
    platform::SetStdioBinary();
    std::vector<unsigned char> in;
    if (mode != SymMode::Import && !ReadAll(args.in, in, report)) return kExitFailure;

    Card card(args, report);
    if (!card.Opened()) return kExitFailure;
    if (!ImportKey(args, alg, card, report)) return kExitFailure;
    if (mode == SymMode::Import) {
        std::printf("imported the %s key of %s\n", args.operands[0].c_str(),
                    Quoted(args.keyFile).c_str());
        return kExitOk;
    }

    const bool encrypt = mode == SymMode::Encrypt;
    // ECB with padding: at most one block more than the input.
    std::vector<unsigned char> out(in.size() + 16);
    unsigned long outLen = static_cast<unsigned long>(out.size());
    const int rc = encrypt
                       ? SymEncryptData(card.Handle(), in.data(), in.size(), out.data(), &outLen)
                       : SymDecryptData(card.Handle(), in.data(), in.size(), out.data(), &outLen);
    const size_t inLen = in.size();
    common::Wipe(in);
    const std::string what = std::string(encrypt ? "encrypting" : "decrypting") + " with the " +
                             args.operands[0] + " key";
    // The library answers a padding that does not check out as a refused
    // argument: almost always another key than the data was made with.
    if (!encrypt && rc == KEY_ERR_PARAM)
        return report.FailWith(what,
                               "the padding does not check out: the key is not the one the data "
                               "was encrypted with, or the data is not sym-encrypt's (" +
                                   std::string(kSymKeySizeWords) + ")",
                               rc);
    if (rc != KEY_OK) return report.Fail(what, rc);
    const bool ok = WriteAll(args.out, out.data(), outLen, report);
    common::Wipe(out);
    if (!ok) return kExitFailure;
    if (args.out != "-")
        std::printf("%s %zu bytes with the %s key: %lu bytes to %s\n",
                    encrypt ? "encrypted" : "decrypted", inLen, args.operands[0].c_str(), outLen,
                    Quoted(args.out).c_str());
    return kExitOk;
}

}  // namespace

// Needs no token. Once it passes, RunSym can use the algorithm number without testing it for 0.
bool CheckSymVerb(const Args &args, std::string &error) {
    if (AlgorithmNumber(args.operands[0]) == 0) {
        error = "bad algorithm '" + args.operands[0] + "': des, 3des or ssf";
        return false;
    }
    // A key file of "-" passes here; RunSym refuses it only if the data would come from standard
    // input too.
    if (args.keyFile.empty()) {
        error = "give the key with --key-file FILE";
        return false;
    }
    return true;
}

int EncryptVerb(const Args &args, const Reporter &report) {
    return RunRsa(args, report, RsaMode::Encrypt);
}
int DecryptVerb(const Args &args, const Reporter &report) {
    return RunRsa(args, report, RsaMode::Decrypt);
}

int ImportSymKeyVerb(const Args &args, const Reporter &report) {
    return RunSym(args, report, SymMode::Import);
}

int SymEncryptVerb(const Args &args, const Reporter &report) {
    return RunSym(args, report, SymMode::Encrypt);
}

int SymDecryptVerb(const Args &args, const Reporter &report) {
    return RunSym(args, report, SymMode::Decrypt);
}

}  // namespace kavokey
