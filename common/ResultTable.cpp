#include "common/ResultTable.h"

#include <p11-kit/pkcs11.h>

#include <iterator>

#include "kavokey_mp.h"

namespace common {

namespace {

const ResultRow kRows[] = {
    {KEY_OK, "KEY_OK", "Operation Success!", "success", "Success.", "Nothing.", ResultHint::None,
     true},
    {KEY_ERR_FAILED, "KEY_ERR_FAILED", "Operation Failed!", "operation not available",
     "The operation is not available on these tokens (only InitCardEx).",
     "Use InitCard or InitCardSpace.", ResultHint::None, true},
    {KEY_ERR_NO_KEY, "KEY_ERR_NO_KEY", "No USB Key!",
     "no token found (none plugged in, or none of that label or position)",
     "No token is present, the module is missing, or no token has the label asked for.",
     "Insert the token; check the module and the label (see Troubleshooting, no token found).",
     ResultHint::ListTokens, true},
    {KEY_ERR_CONNECT, "KEY_ERR_CONNECT", "Connect USB Key Failed!",
     "the token could not be reached",
     "The card handle has no usable slot or session, or the token could not be reached.",
     "Open the card again; after InitCard or KavoKeyBlank every earlier handle is stale.",
     ResultHint::None, true},
    {KEY_ERR_PARAM, "KEY_ERR_PARAM", "Invalid Input Parameter!",
     "the library refused an argument or the buffer was too small",
     "An argument was refused: a null pointer, a value out of range, a bad key spec, PIN type or "
     "selector, an output buffer too small, or (KavoKeyBlank) any failure.",
     "Check the arguments against the header; give a larger buffer.", ResultHint::None, true},
    {KEY_ERR_PIN, "KEY_ERR_PIN", "Verify PIN Faied!", "wrong PIN",
     "PIN verification failed. Not returned by any function.",
     "A wrong PIN comes back as CKR_PIN_INCORRECT (0xA0).", ResultHint::None, true},
    {KEY_ERR_NOT_LOGIN, "KEY_ERR_NOT_LOGIN", "User Not Login!", "nobody is logged in",
     "The user is not logged in (IsUserPINVerified).", "Call VerifyPIN with the user PIN.",
     ResultHint::LogIn, true},
    {KEY_ERR_BUFFER, "KEY_ERR_BUFFER", "Buffer Too Small!", "buffer too small",
     "Output buffer too small. Not returned by any function.",
     "A buffer too small is KEY_ERR_PARAM or LAYER_ERR_NOT_FOUND.", ResultHint::None, true},
    {KEY_ERR_PFX, "KEY_ERR_PFX", "Pfx Invalid!", "wrong password or damaged PKCS#12 data",
     "The PKCS#12 data was refused: not PKCS#12, a wrong password, or no RSA private key in it.",
     "Check the file and its password (see Troubleshooting, PKCS#12 file refused).",
     ResultHint::None, true},
    {KEY_ERR_RSA_KEY, "KEY_ERR_RSA_KEY", "RSA Key Invalid!", "RSA key data invalid",
     "RSA key data invalid. Not returned by any function.", "Bad key data is KEY_ERR_PARAM.",
     ResultHint::None, true},
    {KEY_ERR_FILE_EXISTS, "KEY_ERR_FILE_EXISTS", nullptr, "a file of that name exists already",
     "A data file of that name and access type already exists.",
     "Write to it with KavoKeyWriteData, or delete it first.", ResultHint::None, true},
    {LAYER_ERR_NO_MODULE, "LAYER_ERR_NO_MODULE", nullptr, "the token module could not be loaded",
     "The PKCS#11 module is missing, could not be loaded, or lacks its function lists (a "
     "standard module without the maker's E_GetAuxFunctionList).",
     "Install the module where it is looked for (beside the library on Linux, beside the program "
     "on Windows) or name it with KAVOKEY_MODULE; a standard PKCS#11 module goes through the "
     "bridge (KAVOKEY_MODULE naming libkavobridge.so, KAVOBRIDGE_TARGET the module). Then "
     "restart the program: the module is loaded once.",
     ResultHint::Module, true},
    {LAYER_ERR_CANCELLED, "LAYER_ERR_CANCELLED", nullptr, "the prompt was cancelled",
     "The user cancelled the PIN prompt or the token chooser (or confirmed the chooser with no "
     "token selected), or no prompt could be shown (no display).",
     "Log in with VerifyPIN before the call; open the card by label or index.", ResultHint::Prompt,
     true},
    {LAYER_ERR_BAD_CERT, "LAYER_ERR_BAD_CERT", nullptr, "the certificate cannot be read",
     "The certificate cannot be parsed, or its subject or issuer has no common name, or it has no "
     "serial number or public key.",
     "Give a DER X.509 certificate with common names.", ResultHint::None, true},
    {LAYER_ERR_NOT_FOUND, "LAYER_ERR_NOT_FOUND", nullptr,
     "no such object on the token (container or key spec)",
     "No matching object on the token, or an RSA operation or a public key export failed (input "
     "too long, output buffer too small); from GetKavoKeyParam's object counts, also another "
     "thread counting on the same token at that moment.",
     "Check the container name, its length and the key spec; give a buffer of the key's length; "
     "ask the counts from one thread at a time.",
     ResultHint::None, true},
    {LAYER_ERR_SYMKEY, "LAYER_ERR_SYMKEY", nullptr, "the secret key could not be made on the token",
     "The token refused to create the secret key (type, length or value).",
     "Give 8 bytes for DES, 24 for triple DES, 16 for SSF.", ResultHint::None, true},
    {LAYER_ERR_NO_FILE, "LAYER_ERR_NO_FILE", nullptr, "no such file on the token",
     "No data file of that name, or a private one while nobody is logged in.",
     "Check the name and its length; log in for private files.", ResultHint::None, true},
    {static_cast<int>(CKR_HOST_MEMORY), "CKR_HOST_MEMORY", nullptr, nullptr,
     "Memory ran out in the library or the module.", "Free memory and retry.", ResultHint::None,
     false},
    {static_cast<int>(CKR_GENERAL_ERROR), "CKR_GENERAL_ERROR", nullptr, nullptr,
     "An unexpected failure in the library or the module.",
     "Watch the traces (kavokey trace) and report it.", ResultHint::None, false},
    {static_cast<int>(CKR_DEVICE_ERROR), "CKR_DEVICE_ERROR", nullptr, nullptr,
     "The token failed; from the soft token, also a store it cannot use: KAVO_SOFTTOKEN_DIR "
     "relative, missing or not writable, or a damaged store file.",
     "Check the token; for the soft token give KAVO_SOFTTOKEN_DIR as an absolute path to a "
     "directory of a store (kavotoken create makes one).",
     ResultHint::StoreDir, false},
    {static_cast<int>(CKR_DEVICE_MEMORY), "CKR_DEVICE_MEMORY", nullptr, nullptr,
     "The token is full.",
     "Delete files or key containers; KAVO_PARAM_FREE_MEMORY tells the free space.",
     ResultHint::None, false},
    {static_cast<int>(CKR_ENCRYPTED_DATA_LEN_RANGE), "CKR_ENCRYPTED_DATA_LEN_RANGE", nullptr,
     nullptr, "The encrypted data is not a whole number of cipher blocks.",
     "Pass the output of SymEncryptData unchanged.", ResultHint::None, false},
    {static_cast<int>(CKR_FUNCTION_NOT_SUPPORTED), "CKR_FUNCTION_NOT_SUPPORTED", nullptr, nullptr,
     "The module does not offer the operation; through the bridge, also InitCard without a "
     "security officer login earlier in the process.",
     "Use the token maker's module; through the bridge, call VerifyPIN with PIN_TYPE_SO before "
     "InitCard.",
     ResultHint::None, false},
    {static_cast<int>(CKR_KEY_SIZE_RANGE), "CKR_KEY_SIZE_RANGE", nullptr, nullptr,
     "The key has a length the token does not take.", "Check the key length.", ResultHint::None,
     false},
    {static_cast<int>(CKR_PIN_INCORRECT), "CKR_PIN_INCORRECT", nullptr, nullptr,
     "The PIN is wrong; the token counts down its retries.",
     "Ask for the PIN again; stop before the token locks.", ResultHint::None, false},
    {static_cast<int>(CKR_PIN_LEN_RANGE), "CKR_PIN_LEN_RANGE", nullptr, nullptr,
     "The PIN is too short or too long for the token.",
     "Give a PIN of the length the token takes (4 to 255 bytes on the soft token).",
     ResultHint::None, false},
    {static_cast<int>(CKR_PIN_LOCKED), "CKR_PIN_LOCKED", nullptr, nullptr,
     "The PIN is locked after too many wrong tries.",
     "A user PIN: UnLock with the security officer PIN. A security officer PIN: the token maker's "
     "initialisation tool (kavotoken init on the soft token), which erases the token.",
     ResultHint::PinLocked, false},
    {static_cast<int>(CKR_SESSION_HANDLE_INVALID), "CKR_SESSION_HANDLE_INVALID", nullptr, nullptr,
     "The handle's session is gone: the token was removed or initialised since the card was "
     "opened.",
     "Open the card again.", ResultHint::None, false},
    {static_cast<int>(CKR_TOKEN_NOT_PRESENT), "CKR_TOKEN_NOT_PRESENT", nullptr, nullptr,
     "The token was removed.", "Insert it and open the card again.", ResultHint::None, false},
    {static_cast<int>(CKR_USER_NOT_LOGGED_IN), "CKR_USER_NOT_LOGGED_IN", nullptr, nullptr,
     "The operation needs a login that is not in force.", "Call VerifyPIN first.",
     ResultHint::LogIn, false},
    {static_cast<int>(CKR_USER_PIN_NOT_INITIALIZED), "CKR_USER_PIN_NOT_INITIALIZED", nullptr,
     nullptr, "The token has no user PIN yet.",
     "Initialise the token (InitCard, or kavotoken init on the soft token).", ResultHint::None,
     false},
    {static_cast<int>(CKR_BUFFER_TOO_SMALL), "CKR_BUFFER_TOO_SMALL", nullptr, nullptr,
     "From GetCardCount: a token arrived while the library asked the module for its slot list.",
     "Call GetCardCount again.", ResultHint::None, false},
};

}  // namespace

const char *const kDefaultResultMessage = "Please check pkcs#11 CKR_XXXX";

ResultRows AllResults() { return ResultRows{kRows, std::size(kRows)}; }

const ResultRow *FindResult(int code) {
    for (const ResultRow &row : kRows) {
        if (row.code == code) return &row;
    }
    return nullptr;
}

const char *ResultMessage(int code) {
    const ResultRow *row = FindResult(code);
    return row != nullptr && row->message != nullptr ? row->message : kDefaultResultMessage;
}

}  // namespace common
