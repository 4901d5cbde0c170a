// The foundation's costs beside the same work done by direct PKCS#11 calls
// on the same module in the same process. Both sides make the same module
// calls in the same order (checked before the run): for a slot-list
// refresh (what every card opening and GetCardCount does) each known
// slot's information, the slot count, the slot IDs and each listed slot's
// information again; for a card opening by label that refresh, then the
// token information of each slot, newest first, until the label matches,
// the label trimmed of its blanks and compared, and the caller's copy of
// the entry; for an export's working session its opening and closing. The
// library's side also writes its traces, with nobody listening. On their
// own: a trace with nobody listening and one hold of the slot-list lock.
// The run ends with the library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/Comparison.h"
#include "export/ExportFrame.h"
#include "kavokey_mp.h"
#include "platform/DebugChannel.h"
#include "tests/support/TestStore.h"
#include "token/DeviceList.h"

namespace {

constexpr CK_FLAGS kFlags = CKF_RW_SESSION | CKF_SERIAL_SESSION;
constexpr int kTokens = 4;

struct Bench {
    std::unique_ptr<kavotest::TestStore> store;
    CK_FUNCTION_LIST_PTR p11 = nullptr;
    CardHandle card = nullptr;
};

Bench &TheBench() {
    static Bench bench;
    return bench;
}

bool SetUp() {
    Bench &b = TheBench();
    std::vector<kavotest::TestToken> tokens;
    for (int i = 1; i <= kTokens; ++i) {
        kavotest::TestToken t;
        t.slot = static_cast<CK_SLOT_ID>(i);
        t.label = "BENCH " + std::to_string(i);
        tokens.push_back(t);
    }
    b.store = std::make_unique<kavotest::TestStore>(tokens);
    if (OpenCardByIndex(&b.card, 0) != KEY_OK) return false;
    b.p11 = GetDeviceList()->Functions();
    return b.p11 != nullptr;
}

bool LibraryRefresh() {
    unsigned int count = 0;
    return GetCardCount(&count) == KEY_OK && count == kTokens;
}

// What a refresh asks of the module with every token known: each listed
// slot's information, the slot count, the slot IDs, each slot again.
bool DirectRefresh() {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    static std::vector<CK_SLOT_ID> ids(kTokens);
    CK_SLOT_INFO info;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    CK_ULONG count = 0;
    p11->C_GetSlotList(CK_TRUE, nullptr, &count);
    ids.resize(count);
    if (p11->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) return false;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    return count == kTokens;
}

bool LibraryOpenByLabel() {
    CardHandle card = nullptr;
    bool ok = OpenSpecCard(&card, "BENCH 1") == KEY_OK;
    std::free(card);
    return ok;
}

// A refresh, then each token's information until the label matches, and
// the caller's copy of the entry.
bool DirectOpenByLabel() {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    static std::vector<CK_SLOT_ID> ids(kTokens);
    CK_SLOT_INFO info;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    CK_ULONG count = 0;
    p11->C_GetSlotList(CK_TRUE, nullptr, &count);
    ids.resize(count);
    if (p11->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) return false;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    // The newest token first, the one in slot 1 last.
    for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
        CK_TOKEN_INFO token;
        if (p11->C_GetTokenInfo(ids[static_cast<size_t>(i)], &token) != CKR_OK) continue;
        char label[33];
        std::memcpy(label, token.label, 32);
        label[32] = '\0';
        for (int j = 31; j > 0 && label[j] == ' '; --j) label[j] = '\0';
        if (std::strcmp(label, "BENCH 1") == 0) {
            void *copy = std::calloc(1, sizeof(SlotEntry));
            benchmark::DoNotOptimize(copy);
            std::free(copy);
            return true;
        }
    }
    return false;
}

bool LibraryOpenByIndex() {
    CardHandle card = nullptr;
    bool ok = OpenCardByIndex(&card, 2) == KEY_OK;
    std::free(card);
    return ok;
}

// A refresh, the entry at the index of the list, and the caller's copy.
bool DirectOpenByIndex() {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    static std::vector<CK_SLOT_ID> ids(kTokens);
    CK_SLOT_INFO info;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    CK_ULONG count = 0;
    p11->C_GetSlotList(CK_TRUE, nullptr, &count);
    ids.resize(count);
    if (p11->C_GetSlotList(CK_TRUE, ids.data(), &count) != CKR_OK) return false;
    for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    if (count <= 2) return false;
    void *copy = std::calloc(1, sizeof(SlotEntry));
    benchmark::DoNotOptimize(copy);
    std::free(copy);
    return true;
}

// Exports that reach no module: the direct side is the call a caller of
// its own would make in their place, none.
bool LibraryCloseCard() { return CloseCard(TheBench().card) == KEY_OK; }
bool LibraryInitCardEx() { return InitCardEx(0, 0, 0, 0, 0, 0, 0, 0, 0) == KEY_ERR_FAILED; }
bool DirectNothing() {
    benchmark::ClobberMemory();
    return true;
}

// The message of the last result: the library's, beside a caller looking
// its last CK_RV up in a table of its own.
bool LibraryLastErrorMsg() {
    const char *message = GetLastErrorMsg();
    benchmark::DoNotOptimize(message);
    return message != nullptr;
}

bool DirectLastErrorMsg() {
    static const struct {
        CK_RV rv;
        const char *text;
    } kMessages[] = {
        {CKR_OK, "success"}, {CKR_PIN_INCORRECT, "wrong PIN"}, {CKR_DEVICE_ERROR, "device error"}};
    static thread_local CK_RV last = CKR_OK;
    benchmark::DoNotOptimize(last);
    const char *message = nullptr;
    for (const auto &m : kMessages)
        if (m.rv == last) message = m.text;
    benchmark::DoNotOptimize(message);
    return message != nullptr;
}

bool LibraryWorkingSession() {
    return kavo::RunCardExport(TheBench().card, kavo::Session::Working, kavo::Record::Always,
                               [](kavo::CardCall &) { return KEY_OK; }) == KEY_OK;
}

bool DirectWorkingSession() {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    const CK_SLOT_ID slot = reinterpret_cast<const SlotEntry *>(TheBench().card)->slotId;
    CK_SESSION_HANDLE h = 0;
    if (p11->C_OpenSession(slot, kFlags, nullptr, nullptr, &h) != CKR_OK) return false;
    return p11->C_CloseSession(h) == CKR_OK;
}

void TraceNobodyListening(benchmark::State &state) {
    for (auto _ : state) platform::DebugOutput("RefreshSlotsArray");
}

// One hold of the slot-list lock, as each pass of a refresh takes it.
void SlotListLockHold(benchmark::State &state) {
    CDeviceList *devices = GetDeviceList();
    for (auto _ : state) {
        devices->Lock();
        devices->Unlock();
    }
}

}  // namespace

int main(int argc, char **argv) {
    return kavobench::RunComparisons(
        argc, argv, "bench_foundation", SetUp,
        {
            {"GetCardCount", LibraryRefresh, DirectRefresh},
            {"OpenSpecCard", LibraryOpenByLabel, DirectOpenByLabel},
            {"RunCardExport", LibraryWorkingSession, DirectWorkingSession},
            {"OpenCardByIndex", LibraryOpenByIndex, DirectOpenByIndex},
            {"CloseCard", LibraryCloseCard, DirectNothing, benchmark::kNanosecond},
            {"InitCardEx", LibraryInitCardEx, DirectNothing, benchmark::kNanosecond},
            {"GetLastErrorMsg", LibraryLastErrorMsg, DirectLastErrorMsg, benchmark::kNanosecond},
        },
        {
            {"TraceNobodyListening", TraceNobodyListening},
            {"SlotListLockHold", SlotListLockHold},
        });
}
