/**
 * \file kavokey_mp.h
 * \brief kavokey_mp: token-access library for USB cryptographic tokens.
 *
 * The library opens a token (a card), logs in, changes and unblocks PINs,
 * imports certificates, PKCS#12 files and RSA keys into named key
 * containers, exports public keys, encrypts and decrypts with the token's
 * RSA keys and with imported secret keys, keeps small data files on the
 * token, initialises tokens and reports their parameters. It carries every
 * call down to the token maker's PKCS#11 module.
 *
 * Every function but GetLastErrorMsg() returns a result code: 0 (#KEY_OK)
 * on success, one of the library codes below, or the \c CK_RV of the
 * PKCS#11 call that failed, passed up unchanged (for example 0xA0,
 * \c CKR_PIN_INCORRECT). GetLastErrorMsg() explains the last recorded
 * result in English; docs/result-codes.md lists every code with what to do.
 *
 * Conventions of every function:
 * - Lengths are in bytes. Byte strings (PINs, keys, data) are passed as a
 *   pointer and a length and need no terminator.
 * - An output buffer is a pointer plus a pointer to its capacity: on entry
 *   the capacity, on return the length written.
 * - A null card handle answers #KEY_ERR_PARAM at once, without recording
 *   it for GetLastErrorMsg().
 * - The library keeps no pointer to a caller's buffer after a call returns.
 * - Functions that work on private token objects need a user login: when
 *   none is in force the library shows its PIN prompt, and without a
 *   display (or when the user cancels) they answer #LAYER_ERR_CANCELLED.
 *   Log in with VerifyPIN() first to avoid the prompt.
 * - Threads may call the library at once, each with its own card handle;
 *   each call returns its own result. Some state is one for the process:
 *   the result GetLastErrorMsg() explains (any thread's latest), the
 *   symmetric mechanism (the latest ImportSymKey() of any thread) and the
 *   cached security officer PIN (docs/caller-rules.md says which calls to
 *   serialise).
 *
 * The token module: on Linux the library loads \c libkavocsp11_mp.so from
 * its own directory first, then through the dynamic loader's search order;
 * on Windows it loads \c kavocsp11_mp.dll through the system's DLL search
 * order, which starts with the directory of the program's \c .exe, not
 * the library's. When the environment variable \c KAVOKEY_MODULE holds a
 * full path as the library is loaded, that file is loaded instead (for
 * example the bridge module, \c libkavobridge.so or \c kavobridge.dll,
 * which carries the library onto any standard PKCS#11 module). The variable
 * is read once, when the library is loaded; a module that fails to load is
 * not tried again.
 */
#ifndef KAVOKEY_MP_H
#define KAVOKEY_MP_H

#include <stdint.h>

/**
 * \brief Calling convention of every exported function: \c __stdcall on
 * 32-bit Windows, the platform's C convention elsewhere.
 *
 * On 64-bit Windows (x64) there is one calling convention only, so
 * \c __stdcall has no meaning there and the macro is empty: the 64-bit
 * \c kavokey_mp.dll exports the same undecorated names at the same
 * ordinals as the 32-bit one, and nothing else changes for callers. The
 * handle and record types keep their sizes (\c FileListEntry is 32 bytes on
 * every platform); only pointers are 8 bytes wide.
 */
#if defined(_WIN32) && !defined(_WIN64)
#define KAVO_API __stdcall
#else
#define KAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * \brief An opened card: the token chosen by OpenCard(), OpenSpecCard() or
 * OpenCardByIndex().
 *
 * Opaque to the caller. The card-opening functions allocate it with the C
 * runtime's \c malloc; the caller owns it and frees it with the C runtime's
 * \c free when done. CloseCard() frees nothing. Several handles may be open
 * on one token; they share the token's login state. A handle stays usable
 * while its token stays in its slot.
 */
typedef struct KavoCard *CardHandle;

/**
 * \defgroup result_codes Result codes
 * \brief What every function returns. Any other non-zero value is the
 * \c CK_RV of the PKCS#11 call that failed.
 * @{
 */
/** \brief Success. Message "Operation Success!". */
#define KEY_OK 0x00000000
/** \brief The operation is not available (only InitCardEx() returns it). Message "Operation
 * Failed!". */
#define KEY_ERR_FAILED 0x20000001
/** \brief No token present, or no token matches the label or slot asked for. Message "No USB
 * Key!". */
#define KEY_ERR_NO_KEY 0x20000002
/** \brief The card handle has no usable slot or session, or the token could not be reached.
 * Message "Connect USB Key Failed!". */
#define KEY_ERR_CONNECT 0x20000003
/** \brief An argument was refused: a null pointer, a value out of range, or an output buffer
 * too small. Message "Invalid Input Parameter!". */
#define KEY_ERR_PARAM 0x20000004
/** \brief PIN verification failed. No function returns it: a wrong PIN comes back as the
 * module's \c CKR_PIN_INCORRECT (0xA0). Message "Verify PIN Faied!". */
#define KEY_ERR_PIN 0x20000005
/** \brief The user is not logged in (IsUserPINVerified()). Message "User Not Login!". */
#define KEY_ERR_NOT_LOGIN 0x20000006
/** \brief Output buffer too small. No function returns it: a buffer too small is
 * #KEY_ERR_PARAM or #LAYER_ERR_NOT_FOUND, as each function says. Message "Buffer Too Small!". */
#define KEY_ERR_BUFFER 0x20000007
/** \brief The PKCS#12 data was refused: not PKCS#12, wrong password, or no RSA private key.
 * Message "Pfx Invalid!". */
#define KEY_ERR_PFX 0x20000008
/** \brief RSA key data invalid. No function returns it: bad key data is #KEY_ERR_PARAM.
 * Message "RSA Key Invalid!". */
#define KEY_ERR_RSA_KEY 0x20000009
/** \brief A data file of that name and access type already exists (KavoKeyCreateFile()). */
#define KEY_ERR_FILE_EXISTS 0x20000019
/** \brief The PKCS#11 module is missing, could not be loaded, or lacks its function lists. */
#define LAYER_ERR_NO_MODULE 0x30000001
/** \brief The user cancelled the PIN or token prompt, or no prompt could be shown (no
 * display). */
#define LAYER_ERR_CANCELLED 0x30000004
/** \brief The certificate could not be parsed or lacks a part the library needs. */
#define LAYER_ERR_BAD_CERT 0x30000005
/** \brief No matching object on the token, or the RSA operation on it failed. */
#define LAYER_ERR_NOT_FOUND 0x30000006
/** \brief The token refused to create the secret key object (type, length or value). */
#define LAYER_ERR_SYMKEY 0x30000007
/** \brief No data file of that name (that the current login can see). */
#define LAYER_ERR_NO_FILE 0x30000008
/** @} */

/**
 * \defgroup constants Constants
 * \brief Values of the functions' arguments.
 * @{
 */
/** \brief The security officer's PIN (PKCS#11 \c CKU_SO). */
#define PIN_TYPE_SO 1
/** \brief The user's PIN (PKCS#11 \c CKU_USER). */
#define PIN_TYPE_USER 2

/** \brief The exchange key pair of a key container: encryption and decryption. */
#define KEY_SPEC_EXCHANGE 1
/** \brief The signature key pair of a key container: private-key encryption (signing). */
#define KEY_SPEC_SIGNATURE 2

/** \brief Single DES, ECB, 8-byte blocks (ImportSymKey()). */
#define SYMALG_DES 1
/** \brief Triple DES, ECB, 8-byte blocks (ImportSymKey()). */
#define SYMALG_3DES 2
/** \brief The token maker's SSF block cipher, ECB, 16-byte blocks; needs a user login
 * (ImportSymKey()). */
#define SYMALG_SSF 3

/** \brief A public data file: readable and writable without a login. */
#define FILE_TYPE_PUBLIC 1
/** \brief A private data file: seen only while the user is logged in. */
#define FILE_TYPE_PRIVATE 2

/** \brief GetKavoKeyParam(): the token label, trailing blanks removed, no terminator. */
#define KAVO_PARAM_LABEL 1
/** \brief GetKavoKeyParam(): free public plus free private memory, decimal text. */
#define KAVO_PARAM_FREE_MEMORY 2
/** \brief GetKavoKeyParam(): the serial number, 12 bytes or 32 bytes, no terminator. */
#define KAVO_PARAM_SERIAL 3
/** \brief GetKavoKeyParam(): the maker's name, trailing blanks removed, no terminator. */
#define KAVO_PARAM_MANUFACTURER 4
/** \brief GetKavoKeyParam(): the number of certificates on the token (at most 100). */
#define KAVO_PARAM_CERT_COUNT 7
/** \brief GetKavoKeyParam(): byte 3 of the maker's token record, decimal text. */
#define KAVO_PARAM_AUX_BYTE3 8
/** \brief GetKavoKeyParam(): total public memory, decimal text. */
#define KAVO_PARAM_TOTAL_PUBLIC_MEMORY 9
/** \brief GetKavoKeyParam(): free public memory, decimal text. */
#define KAVO_PARAM_FREE_PUBLIC_MEMORY 16
/** \brief GetKavoKeyParam(): total private memory, decimal text. */
#define KAVO_PARAM_TOTAL_PRIVATE_MEMORY 17
/** \brief GetKavoKeyParam(): free private memory, decimal text. */
#define KAVO_PARAM_FREE_PRIVATE_MEMORY 18
/** \brief GetKavoKeyParam(): the hardware version as "major.minor". */
#define KAVO_PARAM_HARDWARE_VERSION 19
/** \brief GetKavoKeyParam(): how many more RSA key pairs the token can take, decimal text. */
#define KAVO_PARAM_FREE_RSA_PAIRS 20
/** \brief GetKavoKeyParam(): byte 2 of the maker's token record, decimal text. */
#define KAVO_PARAM_AUX_BYTE2 21
/** @} */

/**
 * \brief One data file of KavoKeyListFile(): 32 bytes, 32-bit little-endian
 * fields on every platform.
 */
typedef struct FileListEntry {
    /** \brief The file name's bytes, zero-filled after a shorter name; no terminator when the
     * name fills all 20 bytes, and only the first 20 bytes of a longer name. */
    unsigned char name[20];
    /** \brief The name's full length in bytes (may exceed 20). */
    uint32_t nameLen;
    /** \brief #FILE_TYPE_PUBLIC or #FILE_TYPE_PRIVATE. */
    uint32_t type;
    /** \brief The content's length in bytes. */
    uint32_t size;
} FileListEntry;

/** \brief The most entries KavoKeyListFile() returns (640 bytes). */
#define KAVO_FILE_LIST_MAX 20

/**
 * \defgroup errors Library interface and error model
 * @{
 */

/**
 * \brief The English message of the last recorded result.
 *
 * Explains the result that the last export recorded (see
 * docs/result-codes.md): "Operation Success!", "No USB Key!", "Invalid
 * Input Parameter!" and so on for the first ten codes, and the fixed text
 * "Please check pkcs#11 CKR_XXXX" for every other code, PKCS#11 codes
 * included (the text does not carry the number: keep the function's return
 * value). Calling it twice in a row gives the same text. As the first call
 * into the library it loads the module, and answers "Operation Success!"
 * or, without a module, "Please check pkcs#11 CKR_XXXX".
 *
 * The record is process-wide: in a program with several threads it is the
 * result of whichever call recorded last.
 *
 * \return A static, zero-terminated text that lives as long as the library;
 * the caller must not change or free it.
 */
const char *KAVO_API GetLastErrorMsg(void);

/** @} */

/**
 * \defgroup cards Token access
 * @{
 */

/**
 * \brief Opens the only token present, or the one the user chooses when
 * there are several.
 *
 * Brings the library's list of tokens up to date first. With several tokens
 * present the token chooser appears (label and serial number of each);
 * without a display it cannot, and the call answers #LAYER_ERR_CANCELLED:
 * use OpenSpecCard() or OpenCardByIndex() there.
 *
 * \param[out] hCard Receives the new handle, or null on failure. The caller
 * owns the handle and frees it with the C runtime's \c free.
 * \retval KEY_OK The handle is in \p hCard.
 * \retval KEY_ERR_PARAM \p hCard is null.
 * \retval KEY_ERR_NO_KEY No token present, or the module is missing.
 * \retval LAYER_ERR_CANCELLED The user cancelled the chooser or chose no
 * token, or it could not be shown.
 * \return Otherwise the \c CK_RV of the failing module call (for example
 * \c CKR_HOST_MEMORY when the handle could not be allocated).
 */
int KAVO_API OpenCard(CardHandle *hCard);

/**
 * \brief Opens the token with the given label.
 *
 * The token's label is compared byte for byte, case-sensitive, after its
 * trailing blanks are removed. No prompt is shown.
 *
 * \param[out] hCard Receives the new handle, or null on failure. The caller
 * frees it with the C runtime's \c free.
 * \param[in] label Zero-terminated label; null behaves as OpenCard().
 * \retval KEY_OK The handle is in \p hCard.
 * \retval KEY_ERR_PARAM \p hCard is null.
 * \retval KEY_ERR_NO_KEY No token has that label, no token is present, or
 * the module is missing.
 * \retval LAYER_ERR_CANCELLED With a null label, as OpenCard().
 * \return Otherwise the \c CK_RV of the failing module call.
 */
int KAVO_API OpenSpecCard(CardHandle *hCard, const char *label);

/**
 * \brief Opens the token at a position of the library's token list.
 *
 * Position 0 is the token found most recently; the order is the reverse of
 * the module's slot order for tokens found at once. GetCardCount() gives the
 * number of positions. No prompt is shown.
 *
 * \param[out] hCard Receives the new handle, or null on failure. The caller
 * frees it with the C runtime's \c free.
 * \param[in] index Position, from 0 to the count less one.
 * \retval KEY_OK The handle is in \p hCard.
 * \retval KEY_ERR_PARAM \p hCard is null, or \p index is negative or not
 * below the number of tokens (also when none is present or the module is
 * missing).
 * \return Otherwise the \c CK_RV of the failing module call.
 */
int KAVO_API OpenCardByIndex(CardHandle *hCard, int index);

/**
 * \brief Does nothing and returns #KEY_OK.
 *
 * The handle is not freed and stays usable: free it with the C runtime's
 * \c free. It records nothing for GetLastErrorMsg().
 *
 * \param[in] hCard Any handle, or null.
 * \retval KEY_OK Always.
 */
int KAVO_API CloseCard(CardHandle hCard);

/**
 * \brief Counts the tokens present.
 *
 * Brings the library's list of tokens up to date and counts it.
 *
 * \param[out] count Receives the number of tokens; untouched on failure.
 * \retval KEY_OK \p count holds the number.
 * \retval KEY_ERR_PARAM \p count is null.
 * \retval KEY_ERR_NO_KEY No token is present; \p count is untouched.
 * \retval LAYER_ERR_NO_MODULE The module is missing or unusable.
 * \return Otherwise the \c CK_RV of the failing module call; while tokens
 * come and go, for example \c CKR_BUFFER_TOO_SMALL (0x150: a token arrived
 * between the library's two questions for the slot list) or
 * \c CKR_TOKEN_NOT_PRESENT (0xE0). Ask again.
 */
int KAVO_API GetCardCount(unsigned int *count);

/** @} */

/**
 * \defgroup pins PIN and login
 * \brief The login state belongs to the token and the process: a login made
 * through one handle holds for every handle on that token.
 * @{
 */

/**
 * \brief Logs the card in as user or security officer with the given PIN.
 *
 * Any login in force is ended first, so a wrong PIN leaves nobody logged
 * in. A security officer PIN is also kept in process memory for
 * KavoKeyBlank() (before the login is tried, whatever its outcome); it is
 * never written to a file or a trace. The PIN bytes go to the token
 * unchanged.
 *
 * \param[in] hCard The opened card.
 * \param[in] pinType #PIN_TYPE_USER or #PIN_TYPE_SO.
 * \param[in] pin The PIN's bytes; no terminator needed.
 * \param[in] pinLen Their number, 0 or more (a security officer PIN at most
 * 1024).
 * \retval KEY_OK Logged in.
 * \retval KEY_ERR_PARAM \p hCard is null, \p pinType is not 1 or 2, \p pin
 * is null with a length, \p pinLen is negative, or a security officer PIN is
 * longer than 1024 bytes.
 * \return Otherwise the module's \c CK_RV, for example
 * \c CKR_PIN_INCORRECT (0xA0), \c CKR_PIN_LOCKED (0xA4, see UnLock()),
 * \c CKR_PIN_LEN_RANGE (0xA2), or \c CKR_SESSION_HANDLE_INVALID (0xB3: the
 * token was removed since the card was opened; open it again).
 */
int KAVO_API VerifyPIN(CardHandle hCard, int pinType, const unsigned char *pin, int pinLen);

/**
 * \brief Ends the login in force on the card's token (logs out).
 *
 * \param[in] hCard The opened card.
 * \retval KEY_OK Logged out, or the handle has no session.
 * \retval KEY_ERR_PARAM \p hCard is null.
 * \return Otherwise the module's \c CK_RV, for example
 * \c CKR_USER_NOT_LOGGED_IN (0x101) when nobody was logged in.
 */
int KAVO_API ResetPIN(CardHandle hCard);

/**
 * \brief Changes the user's or the security officer's PIN.
 *
 * Logs in with the old PIN and sets the new one; the login stays in force
 * afterwards. Any login in force is ended first, so a wrong old PIN leaves
 * nobody logged in.
 *
 * \param[in] hCard The opened card.
 * \param[in] pinType #PIN_TYPE_USER or #PIN_TYPE_SO.
 * \param[in] oldPin The current PIN's bytes.
 * \param[in] oldPinLen Their number, 0 or more.
 * \param[in] newPin The new PIN's bytes.
 * \param[in] newPinLen Their number, 0 or more.
 * \retval KEY_OK Changed.
 * \retval KEY_ERR_PARAM \p hCard is null, \p pinType is not 1 or 2, a PIN
 * pointer is null with a length, or a length is negative.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \return Otherwise the module's \c CK_RV: \c CKR_PIN_INCORRECT (0xA0) for a
 * wrong old PIN, \c CKR_PIN_LEN_RANGE (0xA2) for a new PIN the token does
 * not take, \c CKR_PIN_LOCKED (0xA4).
 */
int KAVO_API ChangePIN(CardHandle hCard, int pinType, const unsigned char *oldPin, int oldPinLen,
                       const unsigned char *newPin, int newPinLen);

/**
 * \brief Sets a new user PIN with the security officer's PIN, unblocking a
 * locked user PIN.
 *
 * Afterwards nobody is logged in on the token.
 *
 * \param[in] hCard The opened card.
 * \param[in] soPin The security officer PIN's bytes.
 * \param[in] soPinLen Their number, 0 or more.
 * \param[in] newUserPin The new user PIN's bytes.
 * \param[in] newUserPinLen Their number, 0 or more.
 * \retval KEY_OK The user PIN is set and unblocked.
 * \retval KEY_ERR_PARAM \p hCard is null, its slot is 0, a PIN pointer is
 * null with a length, or a length is negative.
 * \return Otherwise the module's \c CK_RV: \c CKR_PIN_INCORRECT (0xA0) for a
 * wrong security officer PIN, \c CKR_PIN_LOCKED (0xA4) when that is locked
 * too (InitCard() then gives the token a new user PIN, erasing it; a new
 * security officer PIN takes the token maker's initialisation tool).
 */
int KAVO_API UnLock(CardHandle hCard, const unsigned char *soPin, int soPinLen,
                    const unsigned char *newUserPin, int newUserPinLen);

/**
 * \brief Tells whether the user is logged in on the card's token.
 *
 * A security officer login does not count.
 *
 * \param[in] hCard The opened card.
 * \retval KEY_OK The user is logged in.
 * \retval KEY_ERR_NOT_LOGIN Nobody, or the security officer, is logged in.
 * \retval KEY_ERR_PARAM \p hCard is null.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \return Otherwise the module's \c CK_RV (for example
 * \c CKR_SESSION_HANDLE_INVALID, 0xB3, after the token was removed).
 */
int KAVO_API IsUserPINVerified(CardHandle hCard);

/** @} */

/**
 * \defgroup provision Token provisioning and information
 * @{
 */

/**
 * \brief Initialises the first token of the library's token list through
 * the maker's initialisation entry, with the given user PIN.
 *
 * Erases the token, then logs in with the user PIN and sets it. Afterwards
 * no session is open on the token and handles opened before no longer work:
 * open the card again. The soft token keeps its security officer PIN, a
 * locked one locked.
 *
 * \param[in] initArg1 A maker's value for the token, not 0.
 * \param[in] initArg2 A maker's value, not 0 (checked only).
 * \param[in] userPin The new user PIN's bytes, not null. The maker's entry
 * receives only their address and reads up to the first zero byte: end them
 * with a zero byte.
 * \param[in] userPinLen Their number without that zero byte, not 0.
 * \param[in] initArg5 A maker's value for the token, not 0.
 * \retval KEY_OK Initialised.
 * \retval KEY_ERR_PARAM An argument is 0 or null.
 * \retval KEY_ERR_NO_KEY No token is present.
 * \retval LAYER_ERR_NO_MODULE The module is missing or unusable.
 * \return Otherwise the module's \c CK_RV of the failing step.
 */
int KAVO_API InitCard(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                      unsigned int userPinLen, int initArg5);

/**
 * \brief InitCard() with two further arguments that are not used.
 *
 * \param[in] initArg1 As for InitCard().
 * \param[in] initArg2 As for InitCard().
 * \param[in] userPin As for InitCard().
 * \param[in] userPinLen As for InitCard().
 * \param[in] initArg5 As for InitCard().
 * \param[in] unused6 Not used.
 * \param[in] unused7 Not used.
 * \return What InitCard() returns.
 */
int KAVO_API InitCardSpace(int initArg1, unsigned int initArg2, const unsigned char *userPin,
                           unsigned int userPinLen, int initArg5, int unused6, int unused7);

/**
 * \brief Not available on these tokens: does nothing.
 *
 * Touches neither the token nor the result GetLastErrorMsg() explains.
 *
 * \param a1 Not used.
 * \param a2 Not used.
 * \param a3 Not used.
 * \param a4 Not used.
 * \param a5 Not used.
 * \param a6 Not used.
 * \param a7 Not used.
 * \param a8 Not used.
 * \param a9 Not used.
 * \retval KEY_ERR_FAILED Always.
 */
int KAVO_API InitCardEx(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9);

/**
 * \brief Blanks the card's token with the standard PKCS#11 initialisation,
 * label "Mirel Token".
 *
 * Erases the token with the security officer PIN that VerifyPIN() with
 * #PIN_TYPE_SO last received in this process. Afterwards every session of
 * the token is closed: open the card again.
 *
 * \param[in] hCard The opened card.
 * \retval KEY_OK Blanked.
 * \retval KEY_ERR_PARAM Every failure: \p hCard is null or has no slot, no
 * security officer PIN was given to VerifyPIN() in this process, the PIN is
 * wrong, or the token refused.
 */
int KAVO_API KavoKeyBlank(CardHandle hCard);

/**
 * \brief Answers one question about the card's token.
 *
 * Decimal answers are zero-terminated when there is room; the reported
 * length does not count the terminator. Label, maker and serial answers
 * carry no terminator. A token that the module does not recognise answers
 * every selector with length 0 and #KEY_OK.
 *
 * \param[in] hCard The opened card.
 * \param[in] selector One of the \c KAVO_PARAM_ values (#KAVO_PARAM_LABEL
 * and the others).
 * \param[out] out The answer; give 32 bytes or more.
 * \param[in,out] outLen In: the capacity of \p out. Out: the answer's
 * length, 0 on failure (unchanged for an unknown selector).
 * \param unused Not used.
 * \retval KEY_OK The answer is in \p out.
 * \retval KEY_ERR_PARAM \p hCard, \p out or \p outLen is null, the selector
 * is unknown, or the answer is longer than the capacity.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_NOT_FOUND The objects could not be counted (selectors
 * #KAVO_PARAM_CERT_COUNT, #KAVO_PARAM_FREE_RSA_PAIRS, #KAVO_PARAM_AUX_BYTE2,
 * #KAVO_PARAM_AUX_BYTE3), also when another thread of the process counts on
 * the same token at that moment: the counts search in the one session the
 * process keeps for the token.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API GetKavoKeyParam(CardHandle hCard, unsigned int selector, char *out,
                             unsigned int *outLen, int unused);

/** @} */

/**
 * \defgroup keys Certificates and keys
 * \brief Key containers: a caller-chosen name and a key spec
 * (#KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE) name one key pair and its
 * certificate on the token. Each import replaces the object of the same
 * kind, container and key spec.
 *
 * \p containerName is zero-terminated; \p containerNameLen is its length
 * without the terminator and must be its true length, or the objects are not
 * found again. The imports need a user login (the PIN prompt appears when
 * none is in force, except for ImportRSAKey()).
 * @{
 */

/**
 * \brief Stores a DER X.509 certificate as the certificate of a container
 * and key spec.
 *
 * The certificate's subject and issuer need a common name (they make the
 * object's label).
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] certData The DER-encoded certificate.
 * \param[in] certLen Its length in bytes.
 * \retval KEY_OK Stored.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval LAYER_ERR_BAD_CERT Not a DER certificate, or it lacks a subject or
 * issuer common name or a serial number.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API ImportCert(CardHandle hCard, const char *containerName, int containerNameLen,
                        int keySpec, const unsigned char *certData, int certLen);

/**
 * \brief Imports the RSA key pair and the certificate of a PKCS#12 file
 * into a container and key spec.
 *
 * Three objects result: the private key, the public key and the
 * certificate. Further certificates of the file (a CA chain) are not
 * imported. The whole file is checked before the token changes. Each
 * object replaces the container's old one of its class, in the order
 * private key, public key, certificate; when the token refuses a later
 * object, the objects this call made are removed again (the old objects
 * they replaced stay replaced), so no half-made container is left.
 *
 * \param[in] hCard The opened card.
 * \param[in] pfxData The file's bytes (DER), read by the caller.
 * \param[in] pfxLen Their number.
 * \param[in] password The file's password, zero-terminated. It is used for
 * this call only and never kept.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \retval KEY_OK Imported.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval KEY_ERR_PFX Not a PKCS#12 file, a wrong password, or no RSA
 * private key in it.
 * \retval LAYER_ERR_BAD_CERT The file's certificate is missing or lacks a
 * part the library needs.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API ImportCertFromFile(CardHandle hCard, const unsigned char *pfxData, int pfxLen,
                                const char *password, const char *containerName,
                                int containerNameLen, int keySpec);

/**
 * \brief Stores an RSA public key (PKCS#1 \c RSAPublicKey, DER) in a
 * container and key spec.
 *
 * The key object gets the public exponent 65537 whatever the input holds.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] keyData The DER-encoded key.
 * \param[in] keyLen Its length in bytes.
 * \retval KEY_OK Stored.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length,
 * or key data that is not a DER \c RSAPublicKey.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API ImportPubKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *keyData, int keyLen);

/**
 * \brief Stores an RSA private key (PKCS#1 \c RSAPrivateKey, DER) in a
 * container and key spec.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] keyData The DER-encoded key.
 * \param[in] keyLen Its length in bytes.
 * \retval KEY_OK Stored.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length,
 * or key data that is not a consistent DER \c RSAPrivateKey.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API ImportPriKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *keyData, int keyLen);

/**
 * \brief Stores an RSA public and private key in a container and key spec
 * in one call.
 *
 * Shows no PIN prompt: log in with VerifyPIN() first, or the private half is
 * refused by the token. Both halves are checked before the token changes;
 * when the token refuses the private half, the new public key is removed
 * again (an old key pair of the container it replaced stays replaced).
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] pubKeyData DER PKCS#1 \c RSAPublicKey.
 * \param[in] pubKeyLen Its length in bytes.
 * \param[in] priKeyData DER PKCS#1 \c RSAPrivateKey.
 * \param[in] priKeyLen Its length in bytes.
 * \retval KEY_OK Both stored.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length,
 * or key data that cannot be used.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \return Otherwise the module's \c CK_RV (\c CKR_USER_NOT_LOGGED_IN, 0x101,
 * without a login).
 */
int KAVO_API ImportRSAKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, const unsigned char *pubKeyData, int pubKeyLen,
                          const unsigned char *priKeyData, int priKeyLen);

/**
 * \brief Imports an RSA private key that arrives encrypted under a key of
 * the token's SSF cipher.
 *
 * The token decrypts \p encData (ECB, the library's block padding) with a
 * secret key made from \p symKey; the result, a DER \c RSAPrivateKey, is
 * imported as ImportPriKey() does.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE (checked after
 * the decryption).
 * \param[in] encData The encrypted key.
 * \param[in] encLen Its length in bytes.
 * \param[in] symKey The raw 16-byte SSF key.
 * \param[in] symKeyLen Its length in bytes.
 * \retval KEY_OK Imported.
 * \retval KEY_ERR_PARAM A null pointer or negative length, a bad key spec or
 * container length, bad padding, or decrypted data that is no usable key.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval LAYER_ERR_SYMKEY The token refused the SSF key.
 * \return Otherwise the module's \c CK_RV (for example
 * \c CKR_ENCRYPTED_DATA_LEN_RANGE, 0x41, for a length that is not a whole
 * number of blocks).
 */
int KAVO_API ImportSsfEncPriKey(CardHandle hCard, const char *containerName, int containerNameLen,
                                int keySpec, const unsigned char *encData, int encLen,
                                const unsigned char *symKey, int symKeyLen);

/**
 * \brief Reads the RSA public key of a container and key spec as DER
 * (PKCS#1 \c RSAPublicKey).
 *
 * Needs no login. A 1024-bit key gives 140 bytes, a 2048-bit key 270 bytes;
 * 512 bytes suffice up to 3072 bits.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[out] pubKey Receives the encoding.
 * \param[in,out] pubKeyLen In: the capacity of \p pubKey. Out: the
 * encoding's length, or 0 when it did not fit.
 * \retval KEY_OK The key is in \p pubKey.
 * \retval KEY_ERR_PARAM A null pointer, a bad key spec or container length.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_NOT_FOUND No public key for that container and key spec,
 * or \p pubKey is too small (then \p pubKeyLen is 0).
 * \return Otherwise the module's \c CK_RV, or the system's error code when
 * memory ran out.
 */
int KAVO_API ExportPubKey(CardHandle hCard, const char *containerName, int containerNameLen,
                          int keySpec, unsigned char *pubKey, unsigned int *pubKeyLen);

/** @} */

/**
 * \defgroup crypto Cryptographic operations
 * @{
 */

/**
 * \brief RSA with a container's key pair on the token: encryption with the
 * exchange public key, or private-key encryption with the signature key.
 *
 * Key spec 1: PKCS#1 v1.5 encryption with the public key; DecryptData() with
 * key spec 1 gives the data back. Key spec 2: the private key applied to the
 * data unchanged (PKCS#1 v1.5 block type 1, no hashing); DecryptData() with
 * key spec 2 gives it back. Both ask for a login (the PIN prompt when none
 * is in force). The input may be at most the key's length less 11 bytes.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] in The data.
 * \param[in] inLen Its length in bytes.
 * \param[out] out Receives the result: give the key's length (128 bytes for
 * 1024 bits, 256 for 2048).
 * \param[in,out] outLen In: the capacity of \p out. Out: the result's length.
 * \retval KEY_OK The result is in \p out.
 * \retval KEY_ERR_PARAM A null pointer, or a key spec not 1 or 2.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval LAYER_ERR_NOT_FOUND No such key, or the token's operation failed
 * (input too long, \p out too small).
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API EncryptData(CardHandle hCard, const char *containerName, int containerNameLen,
                         int keySpec, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);

/**
 * \brief RSA decryption with a container's key pair: with the exchange
 * private key on the token, or recovery with the signature public key.
 *
 * Key spec 1: the token decrypts with the private key (a login is needed;
 * the PIN prompt appears when none is in force); the input is exactly the
 * key's length. Key spec 2: the library recovers what EncryptData() with key
 * spec 2 made, with the public key and without a login.
 *
 * \param[in] hCard The opened card.
 * \param[in] containerName Zero-terminated container name.
 * \param[in] containerNameLen Its length without the terminator.
 * \param[in] keySpec #KEY_SPEC_EXCHANGE or #KEY_SPEC_SIGNATURE.
 * \param[in] in The encrypted data.
 * \param[in] inLen Its length in bytes.
 * \param[out] out Receives the plain data: give the key's length less 11
 * bytes or more.
 * \param[in,out] outLen In: the capacity of \p out. Out: the result's length.
 * \retval KEY_OK The result is in \p out.
 * \retval KEY_ERR_PARAM A null pointer, or a key spec not 1 or 2.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval LAYER_ERR_NOT_FOUND No such key, or the operation failed (bad
 * input, \p out too small).
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API DecryptData(CardHandle hCard, const char *containerName, int containerNameLen,
                         int keySpec, const unsigned char *in, unsigned long inLen,
                         unsigned char *out, unsigned long *outLen);

/**
 * \brief Imports a raw secret key for SymEncryptData() and SymDecryptData()
 * on this handle.
 *
 * The key and a session holding it are kept in the handle; a later import on
 * the same handle replaces them. The cipher itself is chosen for the whole
 * process: the latest ImportSymKey() of any handle decides the algorithm
 * that every handle's cipher calls use, even when that import then failed
 * (a null \p key or an unknown \p alg changes nothing).
 *
 * \param[in] hCard The opened card; it is changed to hold the key.
 * \param[in] alg #SYMALG_DES, #SYMALG_3DES or #SYMALG_SSF (the last needs a
 * user login; the PIN prompt appears when none is in force).
 * \param[in] key The key's bytes (8 for DES, 24 for triple DES, 16 for SSF).
 * \param[in] keyLen Their number.
 * \retval KEY_OK Imported.
 * \retval KEY_ERR_PARAM \p hCard or \p key is null, or \p alg is not 1, 2 or
 * 3.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \retval LAYER_ERR_SYMKEY The token refused the key (type, length or value).
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API ImportSymKey(CardHandle hCard, int alg, const unsigned char *key,
                          unsigned long keyLen);

/**
 * \brief Pads and encrypts a buffer with the handle's secret key (ECB).
 *
 * Padding is always added: p bytes of value p, 1 to one whole block, so the
 * result is \p inLen rounded up to the next whole block (8 bytes for DES and
 * triple DES, 16 for SSF; a full block more when \p inLen is a multiple).
 *
 * \param[in] hCard A card on which ImportSymKey() succeeded.
 * \param[in] in The data.
 * \param[in] inLen Its length in bytes, 0 or more.
 * \param[out] out Receives the encrypted data.
 * \param[in,out] outLen In: the capacity of \p out. Out: the result's length;
 * unchanged when the capacity is too small.
 * \retval KEY_OK The result is in \p out.
 * \retval KEY_ERR_PARAM A null pointer, no key imported on the handle, or
 * \p out too small.
 * \retval LAYER_ERR_CANCELLED The SSF cipher needed a login and the prompt
 * was cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API SymEncryptData(CardHandle hCard, const unsigned char *in, unsigned long inLen,
                            unsigned char *out, unsigned long *outLen);

/**
 * \brief Decrypts a buffer with the handle's secret key (ECB) and removes
 * the padding SymEncryptData() added.
 *
 * \param[in] hCard A card on which ImportSymKey() succeeded.
 * \param[in] in The encrypted data, a whole number of blocks.
 * \param[in] inLen Its length in bytes.
 * \param[out] out Receives the plain data.
 * \param[in,out] outLen In: the capacity of \p out. Out: the plain data's
 * length; unchanged when the capacity is too small.
 * \retval KEY_OK The result is in \p out.
 * \retval KEY_ERR_PARAM A null pointer, no key imported on the handle, bad
 * padding, or \p out too small.
 * \retval LAYER_ERR_CANCELLED The SSF cipher needed a login and the prompt
 * was cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV (for example
 * \c CKR_ENCRYPTED_DATA_LEN_RANGE, 0x41, for a length that is not a whole
 * number of blocks).
 */
int KAVO_API SymDecryptData(CardHandle hCard, const unsigned char *in, unsigned long inLen,
                            unsigned char *out, unsigned long *outLen);

/** @} */

/**
 * \defgroup files Token data files
 * \brief Small named files kept on the token. A name is a byte string of
 * \p nameLen bytes (no terminator needed); names to be listed are at most 20
 * bytes. A public and a private file may share a name.
 * @{
 */

/**
 * \brief Creates a file of \p size bytes of 0x01.
 *
 * \param[in] hCard The opened card.
 * \param[in] name The file name's bytes.
 * \param[in] nameLen Their number.
 * \param[in] size The content's length, at most 65536 and at most the
 * token's free public or private memory (as \p type says) less \p nameLen
 * less 73.
 * \param[in] type #FILE_TYPE_PUBLIC, or #FILE_TYPE_PRIVATE (needs a user
 * login; the PIN prompt appears when none is in force).
 * \retval KEY_OK Created.
 * \retval KEY_ERR_PARAM \p hCard or \p name is null, or \p size is too
 * large.
 * \retval KEY_ERR_FILE_EXISTS A file of that name and type exists.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV (for example
 * \c CKR_DEVICE_MEMORY, 0x31, when the token is full).
 */
int KAVO_API KavoKeyCreateFile(CardHandle hCard, const char *name, unsigned long nameLen,
                               unsigned long size, int type);

/**
 * \brief Replaces a file's whole content.
 *
 * The file's size becomes \p dataLen; the size given at creation does not
 * limit it. A private file is seen only while the user is logged in.
 *
 * \param[in] hCard The opened card.
 * \param[in] name The file name's bytes.
 * \param[in] nameLen Their number.
 * \param[in] data The new content.
 * \param[in] dataLen Its length in bytes; 0 empties the file.
 * \retval KEY_OK Written.
 * \retval KEY_ERR_PARAM \p hCard, \p name or \p data is null.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_NO_FILE No such file (or a private one without a login).
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API KavoKeyWriteData(CardHandle hCard, const char *name, unsigned long nameLen,
                              const unsigned char *data, unsigned long dataLen);

/**
 * \brief Reads a file's whole content, or only its length.
 *
 * \param[in] hCard The opened card.
 * \param[in] name The file name's bytes.
 * \param[in] nameLen Their number.
 * \param[out] buf Receives the content; null asks for the length alone.
 * \param[in,out] bufLen In: the capacity of \p buf. Out: the content's
 * length; unchanged when the capacity is too small.
 * \retval KEY_OK The content (or its length) is there.
 * \retval KEY_ERR_PARAM \p hCard, \p name or \p bufLen is null, or \p buf is
 * too small.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_NO_FILE No such file (or a private one without a login).
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API KavoKeyReadData(CardHandle hCard, const char *name, unsigned long nameLen,
                             unsigned char *buf, unsigned long *bufLen);

/**
 * \brief Deletes a file.
 *
 * \param[in] hCard The opened card.
 * \param[in] name The file name's bytes.
 * \param[in] nameLen Their number.
 * \retval KEY_OK Deleted.
 * \retval KEY_ERR_PARAM \p hCard or \p name is null.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \retval LAYER_ERR_NO_FILE No such file (or a private one without a login).
 * \retval LAYER_ERR_CANCELLED A login was needed and the prompt was
 * cancelled or could not be shown.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API KavoKeyDelFile(CardHandle hCard, const char *name, unsigned long nameLen);

/**
 * \brief Lists up to #KAVO_FILE_LIST_MAX data files of the token.
 *
 * Asks for no login: private files appear only while the user is logged in.
 * Every data object on the token is listed, those of other applications
 * too, in the module's order.
 *
 * \param[in] hCard The opened card.
 * \param[out] entries Receives the entries: room for #KAVO_FILE_LIST_MAX
 * (640 bytes); null asks for the count alone.
 * \param[out] count Receives the number of entries, 0 to 20.
 * \retval KEY_OK Listed.
 * \retval KEY_ERR_PARAM \p hCard or \p count is null.
 * \retval KEY_ERR_CONNECT The handle has no usable slot or session.
 * \return Otherwise the module's \c CK_RV.
 */
int KAVO_API KavoKeyListFile(CardHandle hCard, FileListEntry *entries, unsigned long *count);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* KAVOKEY_MP_H */
