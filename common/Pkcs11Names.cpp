// Every result value of PKCS#11 v2.40, with words for the ones a user of
// these tools meets; the values are spelled out so that the table does not
// depend on which header defines which name.
#include "common/Pkcs11Names.h"

namespace common {

namespace {

struct CkrRow {
    unsigned long value;
    const char *name;
    const char *words;  // null: the name says enough
};

const CkrRow kCkrRows[] = {
    {0x000, "CKR_OK", "success"},
    {0x001, "CKR_CANCEL", "cancelled"},
    {0x002, "CKR_HOST_MEMORY", "out of memory"},
    {0x003, "CKR_SLOT_ID_INVALID", "no such slot"},
    {0x005, "CKR_GENERAL_ERROR", "general failure of the token module"},
    {0x006, "CKR_FUNCTION_FAILED", "the token could not do it"},
    {0x007, "CKR_ARGUMENTS_BAD", "bad arguments to the token module"},
    {0x008, "CKR_NO_EVENT", nullptr},
    {0x009, "CKR_NEED_TO_CREATE_THREADS", nullptr},
    {0x00A, "CKR_CANT_LOCK", nullptr},
    {0x010, "CKR_ATTRIBUTE_READ_ONLY", "attribute cannot be changed"},
    {0x011, "CKR_ATTRIBUTE_SENSITIVE", "attribute is secret"},
    {0x012, "CKR_ATTRIBUTE_TYPE_INVALID", "attribute unknown to the token"},
    {0x013, "CKR_ATTRIBUTE_VALUE_INVALID", "attribute value refused"},
    {0x01B, "CKR_ACTION_PROHIBITED", "not allowed"},
    {0x020, "CKR_DATA_INVALID", "data refused"},
    {0x021, "CKR_DATA_LEN_RANGE", "data of a length the token refuses"},
    {0x030, "CKR_DEVICE_ERROR", "the token failed"},
    {0x031, "CKR_DEVICE_MEMORY", "the token is out of memory"},
    {0x032, "CKR_DEVICE_REMOVED", "the token was removed"},
    {0x040, "CKR_ENCRYPTED_DATA_INVALID", "ciphertext refused"},
    {0x041, "CKR_ENCRYPTED_DATA_LEN_RANGE", "ciphertext of a wrong length"},
    {0x050, "CKR_FUNCTION_CANCELED", "cancelled"},
    {0x051, "CKR_FUNCTION_NOT_PARALLEL", nullptr},
    {0x054, "CKR_FUNCTION_NOT_SUPPORTED", "the token does not support this"},
    {0x060, "CKR_KEY_HANDLE_INVALID", "no such key"},
    {0x062, "CKR_KEY_SIZE_RANGE", "key of a size the token refuses"},
    {0x063, "CKR_KEY_TYPE_INCONSISTENT", "wrong kind of key"},
    {0x064, "CKR_KEY_NOT_NEEDED", nullptr},
    {0x065, "CKR_KEY_CHANGED", nullptr},
    {0x066, "CKR_KEY_NEEDED", nullptr},
    {0x067, "CKR_KEY_INDIGESTIBLE", nullptr},
    {0x068, "CKR_KEY_FUNCTION_NOT_PERMITTED", "the key may not be used so"},
    {0x069, "CKR_KEY_NOT_WRAPPABLE", nullptr},
    {0x06A, "CKR_KEY_UNEXTRACTABLE", "the key cannot leave the token"},
    {0x070, "CKR_MECHANISM_INVALID", "the token does not know this algorithm"},
    {0x071, "CKR_MECHANISM_PARAM_INVALID", "bad algorithm parameters"},
    {0x082, "CKR_OBJECT_HANDLE_INVALID", "no such object"},
    {0x090, "CKR_OPERATION_ACTIVE", "another operation is running"},
    {0x091, "CKR_OPERATION_NOT_INITIALIZED", nullptr},
    {0x0A0, "CKR_PIN_INCORRECT", "wrong PIN"},
    {0x0A1, "CKR_PIN_INVALID", "PIN has characters the token refuses"},
    {0x0A2, "CKR_PIN_LEN_RANGE", "PIN too short or too long"},
    {0x0A3, "CKR_PIN_EXPIRED", "PIN expired"},
    {0x0A4, "CKR_PIN_LOCKED", "PIN locked after too many wrong tries"},
    {0x0B0, "CKR_SESSION_CLOSED", "session closed"},
    {0x0B1, "CKR_SESSION_COUNT", "too many sessions"},
    {0x0B3, "CKR_SESSION_HANDLE_INVALID", "session no longer valid"},
    {0x0B4, "CKR_SESSION_PARALLEL_NOT_SUPPORTED", nullptr},
    {0x0B5, "CKR_SESSION_READ_ONLY", "read-only session"},
    {0x0B6, "CKR_SESSION_EXISTS", "sessions are open"},
    {0x0B7, "CKR_SESSION_READ_ONLY_EXISTS", nullptr},
    {0x0B8, "CKR_SESSION_READ_WRITE_SO_EXISTS", nullptr},
    {0x0C0, "CKR_SIGNATURE_INVALID", "signature does not verify"},
    {0x0C1, "CKR_SIGNATURE_LEN_RANGE", "signature of a wrong length"},
    {0x0D0, "CKR_TEMPLATE_INCOMPLETE", nullptr},
    {0x0D1, "CKR_TEMPLATE_INCONSISTENT", nullptr},
    {0x0E0, "CKR_TOKEN_NOT_PRESENT", "no token in the slot"},
    {0x0E1, "CKR_TOKEN_NOT_RECOGNIZED", "token not recognised"},
    {0x0E2, "CKR_TOKEN_WRITE_PROTECTED", "token is write-protected"},
    {0x0F0, "CKR_UNWRAPPING_KEY_HANDLE_INVALID", nullptr},
    {0x0F1, "CKR_UNWRAPPING_KEY_SIZE_RANGE", nullptr},
    {0x0F2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT", nullptr},
    {0x100, "CKR_USER_ALREADY_LOGGED_IN", "already logged in"},
    {0x101, "CKR_USER_NOT_LOGGED_IN", "nobody is logged in"},
    {0x102, "CKR_USER_PIN_NOT_INITIALIZED", "the token has no user PIN yet"},
    {0x103, "CKR_USER_TYPE_INVALID", nullptr},
    {0x104, "CKR_USER_ANOTHER_ALREADY_LOGGED_IN", "someone else is logged in"},
    {0x105, "CKR_USER_TOO_MANY_TYPES", nullptr},
    {0x110, "CKR_WRAPPED_KEY_INVALID", nullptr},
    {0x112, "CKR_WRAPPED_KEY_LEN_RANGE", nullptr},
    {0x113, "CKR_WRAPPING_KEY_HANDLE_INVALID", nullptr},
    {0x114, "CKR_WRAPPING_KEY_SIZE_RANGE", nullptr},
    {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT", nullptr},
    {0x120, "CKR_RANDOM_SEED_NOT_SUPPORTED", nullptr},
    {0x121, "CKR_RANDOM_NO_RNG", nullptr},
    {0x130, "CKR_DOMAIN_PARAMS_INVALID", nullptr},
    {0x140, "CKR_CURVE_NOT_SUPPORTED", nullptr},
    {0x150, "CKR_BUFFER_TOO_SMALL", "buffer too small"},
    {0x160, "CKR_SAVED_STATE_INVALID", nullptr},
    {0x170, "CKR_INFORMATION_SENSITIVE", nullptr},
    {0x180, "CKR_STATE_UNSAVEABLE", nullptr},
    {0x190, "CKR_CRYPTOKI_NOT_INITIALIZED", "token module not initialised"},
    {0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED", nullptr},
    {0x1A0, "CKR_MUTEX_BAD", nullptr},
    {0x1A1, "CKR_MUTEX_NOT_LOCKED", nullptr},
    {0x1B0, "CKR_NEW_PIN_MODE", nullptr},
    {0x1B1, "CKR_NEXT_OTP", nullptr},
    {0x1B5, "CKR_EXCEEDED_MAX_ITERATIONS", nullptr},
    {0x1B6, "CKR_FIPS_SELF_TEST_FAILED", nullptr},
    {0x1B7, "CKR_LIBRARY_LOAD_FAILED", nullptr},
    {0x1B8, "CKR_PIN_TOO_WEAK", "PIN too weak"},
    {0x1B9, "CKR_PUBLIC_KEY_INVALID", nullptr},
    {0x200, "CKR_FUNCTION_REJECTED", nullptr},
};

const CkrRow *Find(unsigned long rv) {
    for (const CkrRow &row : kCkrRows) {
        if (row.value == rv) return &row;
    }
    return nullptr;
}

}  // namespace

const char *CkrName(unsigned long rv) {
    const CkrRow *row = Find(rv);
    return row ? row->name : nullptr;
}

const char *CkrWords(unsigned long rv) {
    const CkrRow *row = Find(rv);
    return row ? row->words : nullptr;
}

}  // namespace common
