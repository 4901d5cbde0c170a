// The in-process test controls: faults by function name, call counts and
// the call log, and the last block auxiliary entry 0 received.
#include "kavocsp11/control.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "softtoken/core/Control.h"

namespace kst::control {

namespace {

struct Fault {
    CK_RV rv;
    bool once;
};

struct State {
    std::mutex lock;
    std::map<std::string, Fault> faults;
    std::map<std::string, unsigned long> counts;
    std::string log;
    std::vector<unsigned char> initBlock;
    bool initBlockSeen = false;
};

State &Get() {
    static State s;
    return s;
}

}  // namespace

CK_RV Enter(const char *name) {
    State &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.counts[name];
    s.log += name;
    s.log += '\n';
    auto it = s.faults.find(name);
    if (it == s.faults.end()) return CKR_OK;
    CK_RV rv = it->second.rv;
    if (it->second.once) s.faults.erase(it);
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
        s.faults[function] = {rv, once != 0};
    return CKR_OK;
}

void KST_ClearFaults(void) {
    auto &s = Get();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.clear();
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
