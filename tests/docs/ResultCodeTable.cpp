#include "tests/docs/ResultCodeTable.h"

#include <p11-kit/pkcs11.h>

#include <cstdio>

#include "export/ResultCodes.h"
#include "kavokey_mp.h"

namespace docs {

// A code and its name as the header spells it.
#define CODE(name) static_cast<int>(name), #name

const char *const kTableBegin = "<!-- result-code tables: generated, do not edit -->";
const char *const kTableEnd = "<!-- end of generated tables -->";

const std::vector<CodeRow> &LibraryCodes() {
    static const std::vector<CodeRow> rows = {
        {CODE(KEY_OK), "Success.", "Nothing."},
        {CODE(KEY_ERR_FAILED), "The operation is not available on these tokens (only InitCardEx).",
         "Use InitCard or InitCardSpace."},
        {CODE(KEY_ERR_NO_KEY),
         "No token is present, the module is missing, or no token has the label asked for.",
         "Insert the token; check the module and the label (see Troubleshooting, no token "
         "found)."},
        {CODE(KEY_ERR_CONNECT),
         "The card handle has no usable slot or session, or the token could not be reached.",
         "Open the card again; after InitCard or KavoKeyBlank every earlier handle is stale."},
        {CODE(KEY_ERR_PARAM),
         "An argument was refused: a null pointer, a value out of range, a bad key spec, PIN type "
         "or selector, an output buffer too small, or (KavoKeyBlank) any failure.",
         "Check the arguments against the header; give a larger buffer."},
        {CODE(KEY_ERR_PIN), "PIN verification failed. Not returned by any function.",
         "A wrong PIN comes back as CKR_PIN_INCORRECT (0xA0)."},
        {CODE(KEY_ERR_NOT_LOGIN), "The user is not logged in (IsUserPINVerified).",
         "Call VerifyPIN with the user PIN."},
        {CODE(KEY_ERR_BUFFER), "Output buffer too small. Not returned by any function.",
         "A buffer too small is KEY_ERR_PARAM or LAYER_ERR_NOT_FOUND."},
        {CODE(KEY_ERR_PFX),
         "The PKCS#12 data was refused: not PKCS#12, a wrong password, or no RSA private key in "
         "it.",
         "Check the file and its password (see Troubleshooting, PKCS#12 file refused)."},
        {CODE(KEY_ERR_RSA_KEY), "RSA key data invalid. Not returned by any function.",
         "Bad key data is KEY_ERR_PARAM."},
        {CODE(KEY_ERR_FILE_EXISTS), "A data file of that name and access type already exists.",
         "Write to it with KavoKeyWriteData, or delete it first."},
        {CODE(LAYER_ERR_NO_MODULE),
         "The PKCS#11 module is missing, could not be loaded, or lacks its function lists.",
         "Install the module where it is looked for (beside the library on Linux, beside the "
         "program on Windows) or name it with KAVOKEY_MODULE, then restart the program: the "
         "module is loaded once."},
        {CODE(LAYER_ERR_CANCELLED),
         "The user cancelled the PIN prompt or the token chooser (or confirmed the chooser "
         "with no token selected), or no prompt could be shown (no display).",
         "Log in with VerifyPIN before the call; open the card by label or index."},
        {CODE(LAYER_ERR_BAD_CERT),
         "The certificate cannot be parsed, or its subject or issuer has no common name, or it "
         "has no serial number or public key.",
         "Give a DER X.509 certificate with common names."},
        {CODE(LAYER_ERR_NOT_FOUND),
         "No matching object on the token, or an RSA operation or a public key export failed "
         "(input too long, output buffer too small); from GetKavoKeyParam's object counts, also "
         "another thread counting on the same token at that moment.",
         "Check the container name, its length and the key spec; give a buffer of the key's "
         "length; ask the counts from one thread at a time."},
        {CODE(LAYER_ERR_SYMKEY),
         "The token refused to create the secret key (type, length or value).",
         "Give 8 bytes for DES, 24 for triple DES, 16 for SSF."},
        {CODE(LAYER_ERR_NO_FILE),
         "No data file of that name, or a private one while nobody is logged in.",
         "Check the name and its length; log in for private files."},
    };
    return rows;
}

const std::vector<CodeRow> &ModuleCodes() {
    static const std::vector<CodeRow> rows = {
        {CODE(CKR_HOST_MEMORY), "Memory ran out in the library or the module.",
         "Free memory and retry."},
        {CODE(CKR_GENERAL_ERROR), "An unexpected failure in the library or the module.",
         "Watch the traces (kavokey trace) and report it."},
        {CODE(CKR_DEVICE_MEMORY), "The token is full.",
         "Delete files or key containers; KAVO_PARAM_FREE_MEMORY tells the free space."},
        {CODE(CKR_ENCRYPTED_DATA_LEN_RANGE),
         "The encrypted data is not a whole number of cipher blocks.",
         "Pass the output of SymEncryptData unchanged."},
        {CODE(CKR_FUNCTION_NOT_SUPPORTED),
         "The module does not offer the operation; through the bridge, also InitCard without a "
         "security officer login earlier in the process.",
         "Use the token maker's module; through the bridge, call VerifyPIN with PIN_TYPE_SO "
         "before InitCard."},
        {CODE(CKR_KEY_SIZE_RANGE), "The key has a length the token does not take.",
         "Check the key length."},
        {CODE(CKR_PIN_INCORRECT), "The PIN is wrong; the token counts down its retries.",
         "Ask for the PIN again; stop before the token locks."},
        {CODE(CKR_PIN_LEN_RANGE), "The PIN is too short or too long for the token.",
         "Give a PIN of the length the token takes (4 to 255 bytes on the soft token)."},
        {CODE(CKR_PIN_LOCKED), "The PIN is locked after too many wrong tries.",
         "A user PIN: UnLock with the security officer PIN. A security officer PIN: the "
         "token maker's initialisation tool (kavotoken init on the soft token), which erases "
         "the token."},
        {CODE(CKR_SESSION_HANDLE_INVALID),
         "The handle's session is gone: the token was removed or initialised since the card "
         "was opened.",
         "Open the card again."},
        {CODE(CKR_TOKEN_NOT_PRESENT), "The token was removed.",
         "Insert it and open the card again."},
        {CODE(CKR_USER_NOT_LOGGED_IN), "The operation needs a login that is not in force.",
         "Call VerifyPIN first."},
        {CODE(CKR_USER_PIN_NOT_INITIALIZED), "The token has no user PIN yet.",
         "Initialise the token (InitCard, or kavotoken init on the soft token)."},
        {CODE(CKR_BUFFER_TOO_SMALL),
         "From GetCardCount: a token arrived while the library asked the module for its slot "
         "list.",
         "Call GetCardCount again."},
    };
    return rows;
}

namespace {

std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

void AppendTable(std::string &out, const std::vector<CodeRow> &rows) {
    out += "| Value | Name | Message | Meaning | What to do |\n";
    out += "|---|---|---|---|---|\n";
    for (const CodeRow &row : rows) {
        out += "| " + Hex(row.value) + " | `" + row.name + "` | \"" +
               kavo::ResultMessage(row.value) + "\" | " + row.meaning + " | " + row.remedy + " |\n";
    }
}

}  // namespace

std::string ResultCodeMarkdown() {
    std::string out = std::string(kTableBegin) + "\n\n";
    out += "### The library's codes\n\n";
    AppendTable(out, LibraryCodes());
    out += "\n### PKCS#11 codes passed up from the module (the most common)\n\n";
    AppendTable(out, ModuleCodes());
    out += "\n" + std::string(kTableEnd) + "\n";
    return out;
}

}  // namespace docs
