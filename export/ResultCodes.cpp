#include "export/ResultCodes.h"

#include "kavokey_mp.h"

namespace kavo {

namespace {

struct CodeMessage {
    int code;
    const char *message;
};

// The spellings are part of the interface: callers compare these texts.
constexpr CodeMessage kMessages[] = {
    {KEY_OK, "Operation Success!"},
    {KEY_ERR_FAILED, "Operation Failed!"},
    {KEY_ERR_NO_KEY, "No USB Key!"},
    {KEY_ERR_CONNECT, "Connect USB Key Failed!"},
    {KEY_ERR_PARAM, "Invalid Input Parameter!"},
    {KEY_ERR_PIN, "Verify PIN Faied!"},
    {KEY_ERR_NOT_LOGIN, "User Not Login!"},
    {KEY_ERR_BUFFER, "Buffer Too Small!"},
    {KEY_ERR_PFX, "Pfx Invalid!"},
    {KEY_ERR_RSA_KEY, "RSA Key Invalid!"},
};

constexpr const char *kDefaultMessage = "Please check pkcs#11 CKR_XXXX";

}  // namespace

const char *ResultMessage(int code) {
    for (const CodeMessage &entry : kMessages) {
        if (entry.code == code) return entry.message;
    }
    return kDefaultMessage;
}

}  // namespace kavo
