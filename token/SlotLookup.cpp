// Lookups in the slot list: by position, label, serial number and slot ID.
// They hand out the entry itself, which stays valid until a refresh drops it.
// A lookup that finds nothing leaves the output as the caller set it.
#include <cstring>

#include "platform/DebugChannel.h"
#include "token/DeviceList.h"
#include "token/SlotListLock.h"

namespace {

constexpr size_t kLabelSize = sizeof(((CK_TOKEN_INFO *)nullptr)->label);
constexpr size_t kSerialSize = sizeof(((CK_TOKEN_INFO *)nullptr)->serialNumber);
constexpr size_t kLabelTraceSize = 128;

// The token label as a string without its trailing blanks. The first
// character always stays, so an all-blank label reads as one blank.
void TrimmedLabel(const CK_TOKEN_INFO &info, char (&out)[kLabelSize + 1]) {
    std::memcpy(out, info.label, kLabelSize);
    out[kLabelSize] = '\0';
    for (size_t i = kLabelSize - 1; i >= 1 && out[i] == ' '; --i) out[i] = '\0';
}

// "pszLabel = <label>,\r\n" in a 128-byte line. A label too long for the
// line is cut so that the line still ends as it should. Put together with
// plain copies: formatting it would cost more than the whole trace does
// with nobody listening.
void TraceLabel(const char *label) {
    static const char kPrefix[] = "pszLabel = ";
    static const char kSuffix[] = ",\r\n";
    constexpr size_t kRoom = kLabelTraceSize - 1 - (sizeof kPrefix - 1) - (sizeof kSuffix - 1);
    const char *shown = label != nullptr ? label : "(null)";
    const size_t len = strnlen(shown, kRoom);
    char line[kLabelTraceSize];
    char *p = line;
    std::memcpy(p, kPrefix, sizeof kPrefix - 1);
    p += sizeof kPrefix - 1;
    std::memcpy(p, shown, len);
    p += len;
    std::memcpy(p, kSuffix, sizeof kSuffix);  // with its terminator
    platform::DebugOutput(line);
}

}  // namespace

int CDeviceList::FindSlotArray(SlotEntry **entry) {
    platform::DebugOutput("FindSlotArray");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        if (SlotCount() == 0) return KEY_ERR_NO_KEY;
        CSlotListLock lock(*this);
        if (m_slotList.empty()) return KEY_ERR_NO_KEY;
        *entry = m_slotList.front();
        return KEY_OK;
    });
}

int CDeviceList::FindSlotArrayBySlotIndex(SlotEntry **entry, unsigned int index) {
    platform::DebugOutput("FindSlotArrayBySlotIndex");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        if (index >= SlotCount()) return KEY_ERR_PARAM;
        CSlotListLock lock(*this);
        SlotEntry *found = nullptr;
        unsigned int position = 0;
        for (SlotEntry *candidate : m_slotList) {
            if (position++ == index) {
                found = candidate;
                break;
            }
        }
        if (found == nullptr || found->slotId == 0) {
            *entry = nullptr;
            return KEY_ERR_NO_KEY;
        }
        *entry = found;
        return KEY_OK;
    });
}

int CDeviceList::FindSlotArrayByLabel(SlotEntry **entry, const char *pszLabel) {
    platform::DebugOutput("FindSlotArrayByLabel\r\n");
    TraceLabel(pszLabel);
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        if (pszLabel == nullptr || SlotCount() == 0) return KEY_ERR_NO_KEY;
        CSlotListLock lock(*this);
        SlotEntry *found = nullptr;
        for (SlotEntry *candidate : m_slotList) {
            CK_TOKEN_INFO info{};
            if (GetTokenInfo(candidate->slotId, &info) != KEY_OK) continue;
            char label[kLabelSize + 1];
            TrimmedLabel(info, label);
            if (candidate->slotId != 0 && std::strcmp(label, pszLabel) == 0) {
                found = candidate;
                break;
            }
        }
        if (found == nullptr) return KEY_ERR_NO_KEY;
        *entry = found;
        return KEY_OK;
    });
}

int CDeviceList::FindSlotArrayBySerialNum(SlotEntry **entry, const unsigned char *serial) {
    platform::DebugOutput("FindSlotArrayBySerialNum");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        if (serial == nullptr || SlotCount() == 0) return KEY_ERR_NO_KEY;
        CSlotListLock lock(*this);
        SlotEntry *found = nullptr;
        for (SlotEntry *candidate : m_slotList) {
            CK_TOKEN_INFO info{};
            if (GetTokenInfo(candidate->slotId, &info) != KEY_OK) continue;
            // Compared exactly as the token reports it, blank padding included.
            if (candidate->slotId != 0 &&
                std::memcmp(info.serialNumber, serial, kSerialSize) == 0) {
                found = candidate;
                break;
            }
        }
        if (found == nullptr) return KEY_ERR_NO_KEY;
        *entry = found;
        return KEY_OK;
    });
}

int CDeviceList::FindSlotArrayBySlotId(SlotEntry **entry, CK_SLOT_ID slotId) {
    platform::DebugOutput("FindSlotArrayBySlotId");
    return LayerOp([&]() -> int {
        if (entry == nullptr) return KEY_ERR_PARAM;
        if (slotId == 0 || SlotCount() == 0) return KEY_ERR_NO_KEY;
        CSlotListLock lock(*this);
        for (SlotEntry *candidate : m_slotList) {
            if (candidate->slotId == slotId) {
                *entry = candidate;
                return KEY_OK;
            }
        }
        return KEY_ERR_NO_KEY;
    });
}
