// The maker's auxiliary function list, built from standard calls on the
// target. Every entry not listed here answers CKR_FUNCTION_NOT_SUPPORTED.
//
// Entry 0 (TokenInitBlock): re-initialises the token with C_InitToken and
// sets the user PIN with C_InitPIN. From the block it reads the user PIN
// address at offset 14 (pointer-wide; the PIN is the bytes up to the first
// zero byte, 1 to 255 of them); the memory figures and every other field
// cannot be set through standard calls and are ignored. C_InitToken needs
// the token's SO PIN: the entry uses the last SO PIN the target accepted for
// this slot in this process (see SoPinCache.h), so the library's VerifyPIN
// as SO (or its ChangePIN of the SO PIN) before InitCard is what makes it
// work. Without such a PIN, or when the slot now holds another token (by
// serial number), the entry answers CKR_FUNCTION_NOT_SUPPORTED and leaves
// the token as it is: it never guesses an SO PIN. The token keeps its
// label and SO PIN; all sessions of the slot in this process are closed.
//
// Entry 2 (8-byte token record), from C_GetTokenInfo:
//   byte 0: hardwareVersion.major     byte 1: hardwareVersion.minor
//   byte 2: firmwareVersion.major     byte 3: firmwareVersion.minor
//   bytes 4-7: the low 32 bits of the token's flags, little-endian.
//
// Entry 17 (RSA key pairs the token can hold): the decimal number in the
// environment variable KAVOBRIDGE_RSA_CAPACITY when it is set (read once);
// otherwise the RSA public key objects on the token plus one more pair for
// every kBytesPerKeyPair bytes of free memory (public plus private) that
// C_GetTokenInfo reports. A token that reports no free memory figures
// (CK_UNAVAILABLE_INFORMATION), with no setting, answers
// CKR_FUNCTION_NOT_SUPPORTED.
//
// Failures of the target's calls are answered with the target's CK_RV.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "bridge/Session.h"
#include "bridge/SoPinCache.h"
#include "bridge/Target.h"
#include "common/InitBlock.h"
#include "kavocsp11/module_ext.h"

namespace bridge {

namespace {

// Room a 2048-bit RSA key pair takes on a token: both key objects with
// their attributes, rounded up.
const CK_ULONG kBytesPerKeyPair = 2048;
const size_t kMaxPinLen = 255;

CK_FUNCTION_LIST_PTR TargetList(CK_RV &rv) {
    const CTarget &target = CTarget::Get();
    rv = target.Status();
    return rv == CKR_OK ? target.List() : nullptr;
}

// The user PIN that the block points at; false when it is not 1 to 255
// bytes before a zero byte.
bool BlockUserPin(const unsigned char *block, const unsigned char *&pin, CK_ULONG &len) {
    pin = common::DecodeTokenInit(block).userPin;
    if (pin == nullptr) return false;
    size_t n = 0;
    while (n <= kMaxPinLen && pin[n] != 0) ++n;
    len = static_cast<CK_ULONG>(n);
    return n >= 1 && n <= kMaxPinLen;
}

CK_RV InitToken(CK_SLOT_ID slot, void *arg) {
    if (arg == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    CK_FUNCTION_LIST_PTR f = TargetList(rv);
    if (f == nullptr) return rv;
    const unsigned char *userPin = nullptr;
    CK_ULONG userPinLen = 0;
    if (!BlockUserPin(static_cast<const unsigned char *>(arg), userPin, userPinLen))
        return userPin == nullptr ? CKR_ARGUMENTS_BAD : CKR_PIN_LEN_RANGE;
    CK_TOKEN_INFO info{};
    rv = f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    const std::string serial(reinterpret_cast<const char *>(info.serialNumber),
                             sizeof info.serialNumber);
    common::SecretBytes so = CSoPinCache::Get().Copy(slot, serial);
    if (so.empty()) return CKR_FUNCTION_NOT_SUPPORTED;

    rv = f->C_CloseAllSessions(slot);
    if (rv != CKR_OK) return rv;
    rv = f->C_InitToken(slot, so.data(), static_cast<CK_ULONG>(so.size()), info.label);
    if (rv != CKR_OK) return rv;
    // The same SO PIN serves the token as it is now (a module may give a
    // re-initialised token a new serial number).
    std::string now;
    if (TokenSerial(f, slot, now))
        CSoPinCache::Get().Remember(slot, now, so.data(), static_cast<CK_ULONG>(so.size()));

    CSession session(f, slot, CKF_RW_SESSION);
    if (session.Status() != CKR_OK) return session.Status();
    rv = f->C_Login(session.Handle(), CKU_SO, so.data(), static_cast<CK_ULONG>(so.size()));
    if (rv != CKR_OK) return rv;
    rv = f->C_InitPIN(session.Handle(), const_cast<CK_UTF8CHAR_PTR>(userPin), userPinLen);
    CK_RV logout = f->C_Logout(session.Handle());
    return rv != CKR_OK ? rv : logout;
}

CK_RV GetTokenRecord(CK_SLOT_ID slot, void *arg) {
    if (arg == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    CK_FUNCTION_LIST_PTR f = TargetList(rv);
    if (f == nullptr) return rv;
    CK_TOKEN_INFO info{};
    rv = f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    unsigned char record[KAVO_AUX_RECORD_SIZE] = {
        info.hardwareVersion.major,
        info.hardwareVersion.minor,
        info.firmwareVersion.major,
        info.firmwareVersion.minor,
        static_cast<unsigned char>(info.flags & 0xFF),
        static_cast<unsigned char>((info.flags >> 8) & 0xFF),
        static_cast<unsigned char>((info.flags >> 16) & 0xFF),
        static_cast<unsigned char>((info.flags >> 24) & 0xFF),
    };
    std::memcpy(arg, record, sizeof record);
    return CKR_OK;
}

// KAVOBRIDGE_RSA_CAPACITY: false when unset or not a plain decimal number.
bool CapacitySetting(CK_ULONG &capacity) {
    static const long long setting = [] {
        const char *v = std::getenv("KAVOBRIDGE_RSA_CAPACITY");
        if (v == nullptr || *v < '0' || *v > '9') return -1LL;
        char *end = nullptr;
        unsigned long long n = std::strtoull(v, &end, 10);
        if (*end != '\0' || n > 0x7FFFFFFFULL) return -1LL;
        return static_cast<long long>(n);
    }();
    if (setting < 0) return false;
    capacity = static_cast<CK_ULONG>(setting);
    return true;
}

CK_RV CountPublicKeys(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID slot, CK_ULONG &count) {
    count = 0;
    CSession session(f, slot, 0);
    if (session.Status() != CKR_OK) return session.Status();
    CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
    CK_BBOOL yes = CK_TRUE;
    CK_KEY_TYPE rsa = CKK_RSA;
    CK_ATTRIBUTE tmpl[] = {
        {CKA_CLASS, &cls, sizeof cls},
        {CKA_TOKEN, &yes, sizeof yes},
        {CKA_KEY_TYPE, &rsa, sizeof rsa},
    };
    CFind find(f, session.Handle(), tmpl, static_cast<CK_ULONG>(std::size(tmpl)));
    if (find.Status() != CKR_OK) return find.Status();
    CK_OBJECT_HANDLE handles[64];
    for (;;) {
        CK_ULONG found = 0;
        CK_RV rv = f->C_FindObjects(session.Handle(), handles,
                                    static_cast<CK_ULONG>(std::size(handles)), &found);
        if (rv != CKR_OK) return rv;
        if (found == 0) return CKR_OK;
        count += found;
    }
}

CK_RV GetRsaCapacity(CK_SLOT_ID slot, void *arg) {
    if (arg == nullptr) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    CK_FUNCTION_LIST_PTR f = TargetList(rv);
    if (f == nullptr) return rv;
    CK_ULONG capacity = 0;
    if (CapacitySetting(capacity)) {
        *static_cast<CK_ULONG *>(arg) = capacity;
        return CKR_OK;
    }
    CK_TOKEN_INFO info{};
    rv = f->C_GetTokenInfo(slot, &info);
    if (rv != CKR_OK) return rv;
    if (info.ulFreePublicMemory == CK_UNAVAILABLE_INFORMATION ||
        info.ulFreePrivateMemory == CK_UNAVAILABLE_INFORMATION)
        return CKR_FUNCTION_NOT_SUPPORTED;
    CK_ULONG used = 0;
    rv = CountPublicKeys(f, slot, used);
    if (rv != CKR_OK) return rv;
    unsigned long long pairs =
        static_cast<unsigned long long>(used) +
        (static_cast<unsigned long long>(info.ulFreePublicMemory) + info.ulFreePrivateMemory) /
            kBytesPerKeyPair;
    const unsigned long long most = static_cast<CK_ULONG>(-1) / 2;
    *static_cast<CK_ULONG *>(arg) = static_cast<CK_ULONG>(pairs < most ? pairs : most);
    return CKR_OK;
}

// No exception leaves an entry.
template <CK_RV (*Entry)(CK_SLOT_ID, void *)>
CK_RV Guarded(CK_SLOT_ID slot, void *arg) {
    try {
        return Entry(slot, arg);
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

CK_RV Unsupported(CK_SLOT_ID, void *) { return CKR_FUNCTION_NOT_SUPPORTED; }

KAVO_AUX_FUNCTION_LIST MakeAuxList() {
    KAVO_AUX_FUNCTION_LIST list{};
    list.version = CK_VERSION{1, 0};
    for (auto &e : list.entries) e = Unsupported;
    list.entries[KAVO_AUX_INIT_TOKEN] = Guarded<InitToken>;
    list.entries[KAVO_AUX_GET_TOKEN_RECORD] = Guarded<GetTokenRecord>;
    list.entries[KAVO_AUX_GET_RSA_CAPACITY] = Guarded<GetRsaCapacity>;
    return list;
}

}  // namespace

}  // namespace bridge

extern "C" CK_RV E_GetAuxFunctionList(KAVO_AUX_FUNCTION_LIST **list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    static KAVO_AUX_FUNCTION_LIST aux = bridge::MakeAuxList();
    *list = &aux;
    return CKR_OK;
}
