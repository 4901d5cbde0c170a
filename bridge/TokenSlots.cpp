#include "bridge/TokenSlots.h"

#include <algorithm>
#include <new>

namespace bridge {

namespace {

// Room for the first listing; a target with more slots grows it once.
constexpr size_t kFirstRoom = 8;
// A target whose list keeps growing between the two calls of a listing is
// answered with its CKR_BUFFER_TOO_SMALL after this many rounds.
constexpr int kRounds = 4;

}  // namespace

CK_RV CTokenSlots::ReadTargetList(CK_FUNCTION_LIST_PTR f) {
    if (m_read.size() < kFirstRoom) m_read.resize(kFirstRoom);
    CK_RV rv = CKR_OK;
    for (int round = 0; round < kRounds; ++round) {
        m_read.resize(m_read.capacity());
        CK_ULONG n = static_cast<CK_ULONG>(m_read.size());
        rv = f->C_GetSlotList(CK_TRUE, m_read.data(), &n);
        if (rv == CKR_OK) {
            m_read.resize(std::min(static_cast<size_t>(n), m_read.size()));
            return CKR_OK;
        }
        if (rv != CKR_BUFFER_TOO_SMALL) return rv;
        // A token arrived since the last listing: room for what the target
        // says it has now, and ask again.
        m_read.resize(std::max(static_cast<size_t>(n), m_read.size() + 1));
    }
    return rv;
}

CK_RV CTokenSlots::List(CK_FUNCTION_LIST_PTR f, CK_SLOT_ID_PTR slots, CK_ULONG_PTR count) {
    try {
        std::lock_guard<std::mutex> hold(m_lock);
        CK_RV rv = ReadTargetList(f);
        if (rv != CKR_OK) return rv;
        if (m_read != m_known) {
            m_known = m_read;
            m_initialised.assign(m_known.size(), false);
        }
        CK_ULONG usable = 0;
        for (size_t i = 0; i < m_known.size(); ++i) {
            if (!m_initialised[i]) {
                CK_TOKEN_INFO info{};
                m_initialised[i] = f->C_GetTokenInfo(m_known[i], &info) == CKR_OK &&
                                   (info.flags & CKF_TOKEN_INITIALIZED) != 0;
            }
            if (m_initialised[i]) ++usable;
        }
        const CK_ULONG room = *count;
        *count = usable;
        if (slots == nullptr) return CKR_OK;
        if (room < usable) return CKR_BUFFER_TOO_SMALL;
        CK_ULONG out = 0;
        for (size_t i = 0; i < m_known.size(); ++i)
            if (m_initialised[i]) slots[out++] = m_known[i];
        return CKR_OK;
    } catch (const std::bad_alloc &) {
        return CKR_HOST_MEMORY;
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

void CTokenSlots::Forget() {
    std::lock_guard<std::mutex> hold(m_lock);
    m_known.clear();
    m_initialised.clear();
}

CTokenSlots &TokenSlots() {
    static CTokenSlots slots;
    return slots;
}

}  // namespace bridge
