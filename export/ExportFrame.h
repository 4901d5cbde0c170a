// The frame every export runs in, so that each export states only its own
// checks and operations:
//   1. a null card handle answers KEY_ERR_PARAM at once, nothing recorded;
//   2. LastError = KEY_OK;
//   3. with a working session: OpenSession on the card's slot;
//   4. the export's own steps, each result into LastError, the first
//      failure ending them;
//   5. the result copied into the layer's last error (always, on failure
//      only, or left to the last layer operation);
//   6. the working session closed, leaving the recorded error as it was;
//   7. LastError returned.
// No exception leaves an export: one escaping a step becomes a result code.
#pragma once

#include <new>

#include "export/LastError.h"
#include "kavokey_mp.h"
#include "token/DeviceList.h"

namespace kavo {

enum class Record { Always, OnFailure, Left };
enum class Session { None, Working };

inline SlotEntry *CardEntry(CardHandle hCard) { return reinterpret_cast<SlotEntry *>(hCard); }

// Runs f, turning an exception into a result code: CKR_HOST_MEMORY when
// memory ran out, CKR_GENERAL_ERROR otherwise.
template <class F>
int Guarded(F &&f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc &) {
        return static_cast<int>(CKR_HOST_MEMORY);
    } catch (...) {
        return static_cast<int>(CKR_GENERAL_ERROR);
    }
}

// Steps 2 to 7 for a card export. The caller has checked the handle.
class CardCall {
public:
    CardCall(CardHandle hCard, Session session, Record record);
    // Closes a working session that Return() did not reach.
    ~CardCall();
    CardCall(const CardCall &) = delete;
    CardCall &operator=(const CardCall &) = delete;

    CDeviceList &Devices() const { return m_devices; }
    SlotEntry &Card() const { return *m_card; }
    // The working session; 0 without one.
    CK_SESSION_HANDLE WorkSession() const { return m_hSession; }
    bool Ok() const { return LastError == KEY_OK; }
    // Stores a step's result in LastError; true when it succeeded.
    bool Step(int rv) {
        LastError = rv;
        return rv == KEY_OK;
    }
    // The working session stays open after the export returns; the caller
    // keeps it.
    CK_SESSION_HANDLE KeepSession();
    // Steps 5 to 7: record, close, return LastError.
    int Return();

private:
    void CloseWorkSession();

    CDeviceList &m_devices;
    SlotEntry *m_card;
    Record m_record;
    CK_SESSION_HANDLE m_hSession = 0;
};

// The whole frame of a card export. body(CardCall &) runs the export's own
// steps and returns the result of the last one it ran.
template <class Body>
int RunCardExport(CardHandle hCard, Session session, Record record, Body &&body) noexcept {
    if (hCard == nullptr) return KEY_ERR_PARAM;
    int rc = Guarded([&] {
        CardCall call(hCard, session, record);
        if (call.Ok()) call.Step(Guarded([&] { return body(call); }));
        return call.Return();
    });
    return LastError = rc;
}

// The frame of an export without a card handle: LastError = KEY_OK,
// body(CDeviceList &), record, return.
template <class Body>
int RunExport(Record record, Body &&body) noexcept {
    LastError = KEY_OK;
    int rc = Guarded([&] {
        CDeviceList &devices = *GetDeviceList();
        LastError = Guarded([&] { return body(devices); });
        if (record == Record::Always || (record == Record::OnFailure && LastError != KEY_OK)) {
            devices.SetLayerError(LastError);
        }
        return LastError;
    });
    return LastError = rc;
}

}  // namespace kavo
