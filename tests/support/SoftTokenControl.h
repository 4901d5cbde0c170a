// The soft token's test controls (fault injection, call counts and the call
// log), resolved from the module the library loaded in this process.
#pragma once

#include <p11-kit/pkcs11.h>

#include <string>
#include <vector>

#include "kavocsp11/control.h"
#include "platform/ModuleLoader.h"

namespace kavotest {

class SoftTokenControl {
public:
    // The module of the library's one object (constructing it if needed).
    SoftTokenControl();
    // The controls of a module loaded some other way.
    explicit SoftTokenControl(platform::ModuleHandle module);

    // False when the module (or its controls) is not there.
    bool Available() const;
    // once: only the function's next call fails; otherwise every call.
    void SetFault(const char *function, CK_RV rv, bool once = false);
    // Only the function's nth next call fails (1: the next one); the calls
    // before it proceed.
    void SetFaultAt(const char *function, CK_RV rv, int nth);
    void ClearFaults();
    // Reading counts or the log fails the test unless ResetRecord() turned
    // recording on: with it off, nothing is recorded and every count is 0.
    unsigned long CallCount(const char *function) const;
    // The calls since the last ResetRecord, in order.
    std::vector<std::string> CallLog() const;
    // Starts recording calls, from an empty record.
    void ResetRecord();
    // Bytes that auxiliary entry 0 last received.
    std::vector<unsigned char> LastInitBlock() const;

private:
    void Resolve(platform::ModuleHandle module);
    bool Recording() const;

    KST_SetFault_t m_setFault = nullptr;
    KST_ClearFaults_t m_clearFaults = nullptr;
    KST_CallCount_t m_callCount = nullptr;
    KST_CallLog_t m_callLog = nullptr;
    KST_ResetRecord_t m_resetRecord = nullptr;
    KST_SetRecording_t m_setRecording = nullptr;
    KST_Recording_t m_recording = nullptr;
    KST_LastInitBlock_t m_lastInitBlock = nullptr;
};

}  // namespace kavotest
