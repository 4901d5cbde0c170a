// Every kavokey verb: its operands, options and help, in the order the
// help lists them. The help, the man page and the bash completion all come
// from this table.
#include "Verbs.h"

namespace kavokey {

namespace {

constexpr unsigned kCard = kOptCard;

const char kSymKeySizes[] =
    "The key file holds the raw key: 8 bytes for des, 24 for 3des, 16 for ssf.\n"
    "Decryption needs the key the data was encrypted with; another key of the right\n"
    "size fails at the padding.";

}  // namespace

const std::vector<VerbDef> &VerbTable() {
    static const std::vector<VerbDef> table = {
        {"cards", "", 0, 0, kOptJson, "list the tokens present by position, slot and label",
         nullptr, nullptr, CardsVerb, kRunsAlone},
        {"open", "", 0, 0, kCard, "open a token as an application does and show its card handle",
         nullptr, nullptr, OpenVerb, kRunsAlone},
        {"login", "[-- VERB [ARGS...]]...", 0, 0, kCard | kOptStdin | kOptSo,
         "log in as the user (or the SO) and run VERBs with the login in force",
         "A login lasts as long as the kavokey process: give the verbs to run after '--',\n"
         "each further verb after another '--'. Their arguments are checked before the\n"
         "PIN is asked. They work on the token of the login unless they name one.\n"
         "Without a verb, login only checks the PIN. With --stdin the login's PIN is\n"
         "the first line, and every verb after it reads its own entries (a PKCS#12\n"
         "password, new PINs) from the lines that follow, in order: one --stdin serves\n"
         "the whole chain.",
         nullptr, LoginVerb, kChains},
        {"logout", "", 0, 0, kCard, "end the login in force (after login --)", nullptr, nullptr,
         LogoutVerb, kRunsAlone},
        {"login-state", "", 0, 0, kCard | kOptJson,
         "show whether the user is logged in (exit 0 if so, 1 if not)", nullptr, nullptr,
         LoginStateVerb, kRunsAlone},
        {"change-pin", "user|so", 1, 1, kCard | kOptStdin,
         "change the user or SO PIN (asks the current and the new one)",
         "Asks the current PIN, then the new PIN and its repeat. With --stdin these are\n"
         "three lines: CURRENT, NEW, NEW again; a repeat that differs, an empty PIN or\n"
         "a further line is refused before the token is asked.",
         CheckChangePin, ChangePinVerb, kRunsAlone},
        {"unlock", "", 0, 0, kCard | kOptStdin,
         "set a new user PIN with the SO PIN, unblocking a locked one",
         "Asks the SO PIN, then the new user PIN and its repeat (with --stdin: three\n"
         "lines, SO PIN, NEW, NEW again).",
         nullptr, UnlockVerb, kRunsAlone},
        {"init-token", "", 0, 0, kCard | kOptFirst | kOptYes | kOptStdin | kOptInitArgs,
         "initialise the first token with a new user PIN (erases it)",
         "InitCard takes no token: it initialises the first of the library's list (position\n"
         "0 of 'cards'). The question and the result name that token by label, serial\n"
         "and slot. With several tokens present it is refused unless the first one is\n"
         "named: --first, or --label or --index matching it (a label or index of another\n"
         "token is refused, never used). The label after it is the token maker's to set:\n"
         "the soft token keeps its configured label (kavotoken init and set label=...).\n"
         "Asks (unless --yes) with one line 'y', then the new user PIN and its repeat;\n"
         "with --stdin all of them come as lines: y (without --yes), NEW, NEW again.\n"
         "--arg1, --arg2 and --arg5 are InitCard's other arguments, passed as given.",
         nullptr, InitTokenVerb, kRunsAlone},
        {"blank", "", 0, 0, kCard | kOptYes | kOptStdin,
         "blank a token with the SO PIN (erases it)",
         "Afterwards the token has the label \"Mirel Token\" and no user PIN: give it one\n"
         "with init-token.",
         nullptr, BlankVerb, kRunsAlone},
        {"params", "", 0, 0, kCard | kOptJson | kOptStrict,
         "report the token's parameters and the state of its PINs",
         "The serial number is answered as the library does: a 16-character serial\n"
         "ending in 0000 comes as its first 12 characters, any other as its 16\n"
         "characters and 16 zero bytes (32 bytes). Token record bytes 2 and 3 are two\n"
         "bytes of the token maker's own record, shown as numbers. A figure the token\n"
         "cannot tell (a memory size it does not report) reads \"unavailable\" (null in\n"
         "JSON). An answer the library cannot give is shown with its code, and the verb\n"
         "still succeeds unless --strict is given.",
         nullptr, ParamsVerb, kRunsAlone},
        {"files", "", 0, 0, kCard | kOptJson,
         "list every data file with its type and size (private ones after a login)",
         "Private files are seen only with the user logged in: run kavokey login -- files.",
         nullptr, FilesVerb, kRunsAlone},
        {"file-create", "NAME SIZE", 2, 2, kCard | kOptPrivate,
         "create a file of SIZE bytes (0 to 65536), filled with 0x01", nullptr, CheckFileCreate,
         FileCreateVerb, kRunsAlone},
        {"file-write", "NAME", 1, 1, kCard | kOptIn,
         "replace a file's content with the input (default: standard input)", nullptr, nullptr,
         FileWriteVerb, kRunsAlone},
        {"file-read", "NAME", 1, 1, kCard | kOptOut,
         "write a file's content out (default: standard output)",
         "A private file is read only with the user logged in: kavokey login -- file-read NAME.",
         nullptr, FileReadVerb, kRunsAlone},
        {"file-delete", "NAME", 1, 1, kCard, "delete a file", nullptr, nullptr, FileDeleteVerb,
         kRunsAlone},
        {"import-cert", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptInRequired,
         "import a DER or PEM certificate into a container", nullptr, nullptr, ImportCertVerb,
         kRunsAlone},
        {"import-pfx", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptInRequired | kOptStdin,
         "import the key pair and certificate of a PKCS#12 file (asks its password)", nullptr,
         nullptr, ImportPfxVerb, kRunsAlone},
        {"import-pubkey", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptInRequired,
         "import an RSA public key (DER or PEM)", nullptr, nullptr, ImportPubKeyVerb, kRunsAlone},
        {"import-prikey", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptInRequired,
         "import an RSA private key (DER or PEM)", nullptr, nullptr, ImportPriKeyVerb, kRunsAlone},
        {"import-rsa", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptInRequired | kOptKeyFile,
         "import an RSA key pair: the public key from --in, the private key from --key-file",
         nullptr, CheckImportRsa, ImportRsaVerb, kRunsAlone},
        {"export-pubkey", "CONTAINER", 1, 1, kCard | kOptSpec | kOptOut | kOptPem | kOptPkcs1,
         "write the container's RSA public key (DER, or PEM)",
         "DER is written as the export gives it: a PKCS#1 RSAPublicKey. --pem (or a name\n"
         "ending in .pem) writes the standard \"PUBLIC KEY\" PEM (SubjectPublicKeyInfo)\n"
         "that OpenSSL and GnuTLS read; --pkcs1 writes the RSAPublicKey as \"RSA PUBLIC\n"
         "KEY\" PEM.",
         nullptr, ExportPubKeyVerb, kRunsAlone},
        {"encrypt", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptOut,
         "RSA encryption with the container's key pair (key spec 2: with its private key)",
         "PKCS#1 v1.5: the input is at most the key's size in bytes less 11 (245 bytes for\n"
         "a 2048-bit key).",
         nullptr, EncryptVerb, kRunsAlone},
        {"decrypt", "CONTAINER", 1, 1, kCard | kOptSpec | kOptIn | kOptOut,
         "RSA decryption (key spec 2: recovery with the public key, no login)",
         "The input is one block of exactly the key's size in bytes (256 for a 2048-bit\n"
         "key), as encrypt writes it.",
         nullptr, DecryptVerb, kRunsAlone},
        {"import-symkey", "des|3des|ssf", 1, 1, kCard | kOptKeyFile,
         "import a raw secret key from --key-file", kSymKeySizes, CheckSymVerb, ImportSymKeyVerb,
         kRunsAlone},
        {"sym-encrypt", "des|3des|ssf", 1, 1, kCard | kOptKeyFile | kOptIn | kOptOut,
         "import the key of --key-file, pad and encrypt (ECB)", kSymKeySizes, CheckSymVerb,
         SymEncryptVerb, kRunsAlone},
        {"sym-decrypt", "des|3des|ssf", 1, 1, kCard | kOptKeyFile | kOptIn | kOptOut,
         "import the key of --key-file, decrypt and unpad (ECB)", kSymKeySizes, CheckSymVerb,
         SymDecryptVerb, kRunsAlone},
        {"trace", "", 0, 0, kOptPid, "print the library's debug traces until interrupted", nullptr,
         nullptr, TraceVerb, kRunsAlone},
    };
    return table;
}

}  // namespace kavokey
