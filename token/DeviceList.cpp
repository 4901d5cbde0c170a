// The slot list: one entry with an open slot session for every slot that
// holds a token, brought up to date on demand by RefreshSlotsArray.
#include "token/DeviceList.h"

#include <cstdlib>
#include <iterator>
#include <new>
#include <vector>

#include "platform/DebugChannel.h"
#include "token/SlotListLock.h"

namespace {

// Shared with every process that loads the library.
constexpr const char *kSlotListMutexName = "{FB12B08A-3A03-4795-85A9-35184584BDA6}";
constexpr CK_FLAGS kSessionFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
// How often a refresh asks for the slot list when tokens keep arriving
// between the count and the list.
constexpr int kSlotListAttempts = 4;

}  // namespace

CDeviceList::CDeviceList() : m_hMutex(nullptr) {
    platform::DebugOutput("CDeviceList");
    m_hMutex = platform::NamedMutex::Create(kSlotListMutexName);
}

CDeviceList::~CDeviceList() {
    platform::DebugOutput("~~~CDeviceList");
    // Dropping the lock object releases the lock if this thread still holds
    // it, and closes it; from here on the list is freed without it.
    delete m_hMutex;
    m_hMutex = nullptr;
    FreeSlotsArray();
}

void CDeviceList::Lock() {
    // No lock could be created: the list is used without it.
    if (m_hMutex != nullptr) m_hMutex->Lock();
}

void CDeviceList::Unlock() {
    if (m_hMutex != nullptr) m_hMutex->Unlock();
}

int CDeviceList::FreeSlotsArray() {
    platform::DebugOutput("FreeSlotsArray");
    return LayerOp([&]() -> int {
        CSlotListLock lock(*this);
        // The slot sessions stay open: the module may still know them, and
        // closing is not ours to decide when a token is gone.
        for (SlotEntry *entry : m_slotList) std::free(entry);
        m_slotList.clear();
        m_slotCount = 0;
        return KEY_OK;
    });
}

int CDeviceList::GetSlotListCout(unsigned int *count) {
    platform::DebugOutput("GetSlotListCout");
    return LayerOp([&]() -> int {
        if (count == nullptr) return KEY_ERR_PARAM;
        int rc = RefreshSlotsArray();
        if (rc != KEY_OK) return rc;
        *count = static_cast<unsigned int>(SlotCount());
        return KEY_OK;
    });
}

int CDeviceList::RefreshSlotsArray() {
    platform::DebugOutput("RefreshSlotsArray");
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        // Pass 1: drop the entries of removable slots whose token is gone. The
        // next entry is taken first, since the update may remove this one.
        {
            CSlotListLock lock(*this);
            for (auto it = m_slotList.begin(); it != m_slotList.end();) {
                auto next = std::next(it);
                UpdateSlotSession((*it)->slotId);
                it = next;
            }
        }

        // The slots that hold a token, outside the lock. The ID buffer is sized
        // from the count the module gives, so every token is listed. A token
        // that arrives between the two calls makes the second one answer
        // CKR_BUFFER_TOO_SMALL: the count is asked again, a few times at most,
        // rather than ending with a list that misses a token present.
        CK_ULONG count = 0;
        std::vector<CK_SLOT_ID> ids;
        CK_RV rv = CKR_BUFFER_TOO_SMALL;
        for (int attempt = 0; attempt < kSlotListAttempts && rv == CKR_BUFFER_TOO_SMALL;
             ++attempt) {
            count = 0;
            rv = m_module.C_GetSlotList(CK_TRUE, nullptr, &count);
            if (rv != CKR_OK) return static_cast<int>(rv);
            if (count == 0) return KEY_ERR_NO_KEY;
            try {
                ids.resize(count);
            } catch (const std::bad_alloc &) {
                return static_cast<int>(CKR_HOST_MEMORY);
            }
            rv = m_module.C_GetSlotList(CK_TRUE, ids.data(), &count);
        }
        if (rv != CKR_OK) return static_cast<int>(rv);
        if (count == 0) return KEY_ERR_NO_KEY;
        if (count > ids.size()) count = ids.size();

        // Pass 2: new entries go to the front, so the tokens found now end up in
        // the reverse of the module's order, ahead of those already known. The
        // result is that of the last slot updated.
        int rc = KEY_OK;
        {
            CSlotListLock lock(*this);
            for (CK_ULONG i = 0; i < count; ++i) {
                if (ids[i] == 0) continue;  // slot ID 0 means "no slot"
                rc = UpdateSlotSession(ids[i]);
            }
        }
        return rc;
    });
}

int CDeviceList::UpdateSlotSession(CK_SLOT_ID slotId) {
    platform::DebugOutput("UpdateSlotSession");
    return LayerOp([&]() -> int {
        if (!EnsureFunctionLists()) return LAYER_ERR_NO_MODULE;

        CK_SLOT_INFO info{};
        CK_RV rv = m_module.C_GetSlotInfo(slotId, &info);
        if (rv != CKR_OK) return static_cast<int>(rv);

        if (info.flags & CKF_TOKEN_PRESENT) {
            for (SlotEntry *entry : m_slotList) {
                if (entry->slotId == slotId) return KEY_OK;  // known: unchanged
            }
            auto *entry = static_cast<SlotEntry *>(std::calloc(1, sizeof(SlotEntry)));
            if (entry == nullptr) return KEY_OK;  // skipped without an error
            entry->slotId = slotId;
            rv = m_module.C_OpenSession(slotId, kSessionFlags, nullptr, nullptr, &entry->hSession);
            if (rv != CKR_OK) {
                std::free(entry);
                return static_cast<int>(rv);
            }
            try {
                m_slotList.push_front(entry);
                m_slotCount = m_slotList.size();
            } catch (const std::bad_alloc &) {
                // Skipped like an entry that cannot be allocated.
                m_module.C_CloseSession(entry->hSession);
                std::free(entry);
            }
        } else if (info.flags & CKF_REMOVABLE_DEVICE) {
            // The token has gone: its slot session went with it and is not
            // closed.
            for (auto it = m_slotList.rbegin(); it != m_slotList.rend(); ++it) {
                if ((*it)->slotId == slotId) {
                    SlotEntry *entry = *it;
                    m_slotList.erase(std::next(it).base());
                    m_slotCount = m_slotList.size();
                    std::free(entry);
                    break;
                }
            }
        }
        return KEY_OK;
    });
}
