// Slots, tokens and mechanisms: what the store's figures describe, and
// C_InitToken.
#include <chrono>
#include <cstring>
#include <thread>

#include "softtoken/core/Mechanisms.h"
#include "softtoken/core/Pins.h"
#include "softtoken/entry/Entry.h"

using namespace kst;

namespace {

CK_ULONG Free(CK_ULONG total, CK_ULONG used) {
    if (total == CK_UNAVAILABLE_INFORMATION) return CK_UNAVAILABLE_INFORMATION;
    return used >= total ? 0 : total - used;
}

}  // namespace

extern "C" {

CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    return RunEntry("C_GetSlotList", [&](Module &m) -> CK_RV {
        if (!pulCount) return CKR_ARGUMENTS_BAD;
        std::vector<CK_SLOT_ID> ids;
        for (const auto &t : m.Tokens())
            if (!tokenPresent || t.second.row.present) ids.push_back(t.first);
        CK_ULONG room = *pulCount;
        *pulCount = static_cast<CK_ULONG>(ids.size());
        if (!pSlotList) return CKR_OK;
        if (room < ids.size()) return CKR_BUFFER_TOO_SMALL;
        std::copy(ids.begin(), ids.end(), pSlotList);
        return CKR_OK;
    });
}

CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    return RunEntry("C_GetSlotInfo", [&](Module &m) -> CK_RV {
        if (!pInfo) return CKR_ARGUMENTS_BAD;
        Token *t = m.SlotToken(slotID);
        if (!t) return CKR_SLOT_ID_INVALID;
        std::memset(pInfo, 0, sizeof *pInfo);
        PadField(pInfo->slotDescription, sizeof pInfo->slotDescription, t->row.description);
        PadField(pInfo->manufacturerID, sizeof pInfo->manufacturerID, t->row.token.manufacturer);
        pInfo->flags = (t->row.present ? CKF_TOKEN_PRESENT : 0) |
                       (t->row.removable ? CKF_REMOVABLE_DEVICE : 0);
        pInfo->hardwareVersion = t->row.token.hardware;
        pInfo->firmwareVersion = t->row.token.firmware;
        return CKR_OK;
    });
}

CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    return RunEntry("C_GetTokenInfo", [&](Module &m) -> CK_RV {
        if (!pInfo) return CKR_ARGUMENTS_BAD;
        Token *t = nullptr;
        CK_RV rv = m.UsableToken(slotID, t);
        if (rv != CKR_OK) return rv;
        const SlotRow &row = t->row;
        std::memset(pInfo, 0, sizeof *pInfo);
        if (row.initialized)
            std::memcpy(pInfo->label, row.label.data(), sizeof pInfo->label);
        else
            PadField(pInfo->label, sizeof pInfo->label, row.token.label);
        PadField(pInfo->manufacturerID, sizeof pInfo->manufacturerID, row.token.manufacturer);
        PadField(pInfo->model, sizeof pInfo->model, row.token.model);
        PadField(pInfo->serialNumber, sizeof pInfo->serialNumber, TokenSerial(row));
        pInfo->flags = CKF_RNG | CKF_LOGIN_REQUIRED | PinFlags(row, false) | PinFlags(row, true);
        if (row.initialized) pInfo->flags |= CKF_TOKEN_INITIALIZED;
        if (!row.userPin.empty()) pInfo->flags |= CKF_USER_PIN_INITIALIZED;
        pInfo->ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
        pInfo->ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
        m.CountSessions(slotID, pInfo->ulSessionCount, pInfo->ulRwSessionCount);
        pInfo->ulMaxPinLen = kMaxPinLen;
        pInfo->ulMinPinLen = kMinPinLen;
        pInfo->ulTotalPublicMemory = row.token.totalPublicMemory;
        pInfo->ulFreePublicMemory = Free(row.token.totalPublicMemory, t->Used(false));
        pInfo->ulTotalPrivateMemory = row.token.totalPrivateMemory;
        pInfo->ulFreePrivateMemory = Free(row.token.totalPrivateMemory, t->Used(true));
        pInfo->hardwareVersion = row.token.hardware;
        pInfo->firmwareVersion = row.token.firmware;
        std::memset(pInfo->utcTime, ' ', sizeof pInfo->utcTime);
        return CKR_OK;
    });
}

CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                         CK_ULONG_PTR pulCount) {
    return RunEntry("C_GetMechanismList", [&](Module &m) -> CK_RV {
        if (!pulCount) return CKR_ARGUMENTS_BAD;
        Token *t = m.SlotToken(slotID);
        if (!t) return CKR_SLOT_ID_INVALID;
        CK_RV rv = t->Usable();
        if (rv != CKR_OK && rv != CKR_DEVICE_ERROR) return rv;
        std::vector<CK_MECHANISM_TYPE> list = TokenMechanisms(t->row.token);
        CK_ULONG room = *pulCount;
        *pulCount = static_cast<CK_ULONG>(list.size());
        if (!pMechanismList) return CKR_OK;
        if (room < list.size()) return CKR_BUFFER_TOO_SMALL;
        std::copy(list.begin(), list.end(), pMechanismList);
        return CKR_OK;
    });
}

CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    return RunEntry("C_GetMechanismInfo", [&](Module &m) -> CK_RV {
        if (!pInfo) return CKR_ARGUMENTS_BAD;
        Token *t = m.SlotToken(slotID);
        if (!t) return CKR_SLOT_ID_INVALID;
        CK_RV rv = t->Usable();
        if (rv != CKR_OK && rv != CKR_DEVICE_ERROR) return rv;
        CK_MECHANISM_INFO info;
        if (!MechanismInfo(t->row.token, type, info)) return CKR_MECHANISM_INVALID;
        *pInfo = info;
        return CKR_OK;
    });
}

CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                  CK_UTF8CHAR_PTR pLabel) {
    return RunEntry("C_InitToken", [&](Module &m) -> CK_RV {
        Token *t = m.SlotToken(slotID);
        if (!t) return CKR_SLOT_ID_INVALID;
        if (!t->row.present) return CKR_TOKEN_NOT_PRESENT;
        if (!t->row.settingsOk) return CKR_TOKEN_NOT_RECOGNIZED;
        if ((!pPin && ulPinLen) || !pLabel) return CKR_ARGUMENTS_BAD;
        CK_ULONG all = 0, rw = 0;
        m.CountSessions(slotID, all, rw);
        if (all) return CKR_SESSION_EXISTS;
        if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
        Bytes key;
        if (t->row.initialized) {
            CK_RV rv = VerifyPin(m.Db(), t->row, true, pPin, ulPinLen, key);
            Wipe(key);
            if (rv == CKR_USER_PIN_NOT_INITIALIZED) rv = CKR_PIN_INCORRECT;
            if (rv != CKR_OK) return rv;
        }
        SqlTxn txn(m.Db().Db());
        if (txn.Started() != SQLITE_OK) return Store::Rv(txn.Started());
        SlotRow row = t->row;
        CK_RV rv =
            ReinitToken(m.Db(), row, Bytes(pLabel, pLabel + 32), pPin, ulPinLen, nullptr, 0, key);
        Wipe(key);
        if (rv == CKR_OK) rv = Store::Rv(txn.Commit());
        if (rv != CKR_OK) return rv;
        t->row = row;
        t->DropAll();
        return CKR_OK;
    });
}

// Waits by looking at the store, which every process that inserts or
// removes a token changes, with the module lock released between looks.
// A C_Finalize meanwhile ends the wait.
CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved) {
    try {
        CK_RV fault = control::Enter("C_WaitForSlotEvent");
        if (fault != CKR_OK) return fault;
        Module &m = Module::Instance();
        uint64_t initCount = 0;
        for (bool first = true;; first = false) {
            {
                std::lock_guard<std::mutex> guard(m.Lock());
                if (!m.Initialized() || (!first && m.InitCount() != initCount))
                    return CKR_CRYPTOKI_NOT_INITIALIZED;
                if (first) {
                    if (!pSlot || pReserved) return CKR_ARGUMENTS_BAD;
                    initCount = m.InitCount();
                }
                CK_RV rv = m.Refresh();
                if (rv != CKR_OK) return rv;
                if (m.TakeSlotEvent(*pSlot)) return CKR_OK;
                if (flags & CKF_DONT_BLOCK) return CKR_NO_EVENT;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

}  // extern "C"
