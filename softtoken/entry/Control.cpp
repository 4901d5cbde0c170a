// The in-process test controls: faults by function name, call counts and
// the call log, and the last block auxiliary entry 0 received. Calls are
// recorded only while a test has recording on, and the log is bounded; with
// nothing recorded and no fault set a call passes without taking the lock.
#include "kavocsp11/control.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "softtoken/core/Control.h"

namespace kst::control {

namespace {

struct Fault {
    CK_RV rv;
    int countdown;  // 0: every call fails; n > 0: the n-th next call fails, once
};

bool RecordingAsked() {
    const char *value = std::getenv("KAVO_SOFTTOKEN_RECORD");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

struct State {
    std::mutex lock;
    std::map<std::string, Fault> faults;
    std::map<std::string, unsigned long> counts;
    std::string log;
    std::vector<unsigned char> initBlock;
    bool initBlockSeen = false;
    // Also on from the first call when the environment asks for it, for
    // tests that must see calls made before they could turn it on.
    bool recording = RecordingAsked();
    // recording, or a fault set: a call must look. Written under the lock.
    std::atomic<bool> active{recording};

    void Update() { active.store(recording || !faults.empty(), std::memory_order_release); }
};

State &Get() {
    static State s;
    return s;
}

}  // namespace

CK_RV Enter(const char *name) {
    State &s = Get();
    if (!s.active.load(std::memory_order_acquire)) return CKR_OK;
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.recording) {
        ++s.counts[name];
        size_t len = std::strlen(name);
        if (s.log.size() + len + 1 <= KST_CALL_LOG_MAX) {
            s.log.append(name, len);
            s.log += '\n';
        }
    }
    auto it = s.faults.find(name);
    if (it == s.faults.end()) return CKR_OK;
    Fault &fault = it->second;
    if (fault.countdown == 0) return fault.rv;  // every call
    if (--fault.countdown > 0) return CKR_OK;   // a later call's fault
    CK_RV rv = fault.rv;                        // this call's, and done
    s.faults.erase(it);
    s.Update();
    return rv;
}

void RecordInitBlock(const unsigned char *block, size_t n) {
    State &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.initBlock.assign(block, block + n);
    s.initBlockSeen = true;
}

}  // namespace kst::control

using kst::control::Get;

extern "C" {

CK_RV KST_SetFault(const char *function, CK_RV rv, int once) {
    if (!function || !*function) return CKR_ARGUMENTS_BAD;
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    if (rv == CKR_OK)
        s.faults.erase(function);
    else
        s.faults[function] = {rv, once > 0 ? once : once < 0 ? 1 : 0};
    s.Update();
    return CKR_OK;
}

void KST_ClearFaults(void) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
    s.Update();
}

void KST_SetRecording(int on) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.counts.clear();
    s.log.clear();
    s.recording = on != 0;
    s.Update();
}

int KST_Recording(void) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.recording ? 1 : 0;
}

unsigned long KST_CallCount(const char *function) {
    if (!function) return 0;
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.counts.find(function);
    return it == s.counts.end() ? 0 : it->second;
}

size_t KST_CallLog(char *buf, size_t cap) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    if (buf && cap > 0) {
        size_t n = s.log.size() < cap - 1 ? s.log.size() : cap - 1;
        s.log.copy(buf, n);
        buf[n] = '\0';
    }
    return s.log.size();
}

void KST_ResetRecord(void) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.counts.clear();
    s.log.clear();
}

size_t KST_LastInitBlock(unsigned char *buf, size_t cap) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!s.initBlockSeen) return 0;
    if (buf)
        std::copy(s.initBlock.begin(), s.initBlock.begin() + std::min(cap, s.initBlock.size()),
                  buf);
    return s.initBlock.size();
}

}  // extern "C"
