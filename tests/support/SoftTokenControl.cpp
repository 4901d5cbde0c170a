#include "tests/support/SoftTokenControl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace kavotest {

namespace {

// When the library runs over the bridge module (KAVOKEY_MODULE), the soft
// token is the bridge's target: loading it by the same path gives the
// instance the bridge loaded. Held for the process, as the bridge holds it.
platform::ModuleHandle BridgeTarget() {
    static const struct Held {
        platform::ModuleHandle module = nullptr;
        Held() {
            const char *target = std::getenv("KAVOBRIDGE_TARGET");
            if (target != nullptr && target[0] != '\0') module = platform::LoadModule(target);
        }
        ~Held() { platform::FreeModule(module); }
    } held;
    return held.module;
}

// Over a token stack a case that drives the controls cannot run.
void NeedControls(bool available) {
    if (!available && OverPeerModule()) SkipWithoutSoftToken("the soft token's test controls");
}

}  // namespace

SoftTokenControl::SoftTokenControl() {
    Resolve(GetDeviceList()->Module());
    if (!Available()) Resolve(BridgeTarget());
}

SoftTokenControl::SoftTokenControl(platform::ModuleHandle module) { Resolve(module); }

void SoftTokenControl::Resolve(platform::ModuleHandle module) {
    if (module == nullptr) return;
    m_setFault = reinterpret_cast<KST_SetFault_t>(platform::GetSymbol(module, "KST_SetFault"));
    m_clearFaults =
        reinterpret_cast<KST_ClearFaults_t>(platform::GetSymbol(module, "KST_ClearFaults"));
    m_callCount = reinterpret_cast<KST_CallCount_t>(platform::GetSymbol(module, "KST_CallCount"));
    m_callLog = reinterpret_cast<KST_CallLog_t>(platform::GetSymbol(module, "KST_CallLog"));
    m_resetRecord =
        reinterpret_cast<KST_ResetRecord_t>(platform::GetSymbol(module, "KST_ResetRecord"));
    m_lastInitBlock =
        reinterpret_cast<KST_LastInitBlock_t>(platform::GetSymbol(module, "KST_LastInitBlock"));
    m_setRecording =
        reinterpret_cast<KST_SetRecording_t>(platform::GetSymbol(module, "KST_SetRecording"));
    m_recording = reinterpret_cast<KST_Recording_t>(platform::GetSymbol(module, "KST_Recording"));
}

bool SoftTokenControl::Recording() const {
    bool on = m_recording != nullptr && m_recording() != 0;
    EXPECT_TRUE(on) << "calls read without recording on (ResetRecord first)";
    return on;
}

bool SoftTokenControl::Available() const {
    return m_setFault && m_clearFaults && m_callCount && m_callLog && m_resetRecord &&
           m_lastInitBlock && m_setRecording && m_recording;
}

void SoftTokenControl::SetFault(const char *function, CK_RV rv, bool once) {
    NeedControls(Available());
    ASSERT_TRUE(Available()) << "soft token controls not found";
    EXPECT_EQ(m_setFault(function, rv, once ? 1 : 0), CKR_OK) << function;
}

void SoftTokenControl::SetFaultAt(const char *function, CK_RV rv, int nth) {
    NeedControls(Available());
    ASSERT_TRUE(Available()) << "soft token controls not found";
    ASSERT_GT(nth, 0);
    EXPECT_EQ(m_setFault(function, rv, nth), CKR_OK) << function;
}

void SoftTokenControl::ClearFaults() {
    if (m_clearFaults) m_clearFaults();
}

unsigned long SoftTokenControl::CallCount(const char *function) const {
    NeedControls(Available());
    EXPECT_TRUE(Available()) << "soft token controls not found";
    Recording();
    return m_callCount ? m_callCount(function) : 0;
}

std::vector<std::string> SoftTokenControl::CallLog() const {
    NeedControls(Available());
    std::vector<std::string> calls;
    EXPECT_TRUE(Available()) << "soft token controls not found";
    if (!m_callLog || !Recording()) return calls;
    std::string buf(m_callLog(nullptr, 0) + 1, '\0');
    m_callLog(&buf[0], buf.size());
    std::istringstream lines(buf.c_str());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) calls.push_back(line);
    }
    return calls;
}

void SoftTokenControl::ResetRecord() {
    NeedControls(Available());
    if (m_setRecording) m_setRecording(1);
}

std::vector<unsigned char> SoftTokenControl::LastInitBlock() const {
    NeedControls(Available());
    std::vector<unsigned char> block;
    if (!m_lastInitBlock) return block;
    block.resize(m_lastInitBlock(nullptr, 0));
    if (!block.empty()) m_lastInitBlock(block.data(), block.size());
    return block;
}

}  // namespace kavotest
