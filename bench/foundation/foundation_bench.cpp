// The foundation's costs beside the same work done by direct PKCS#11 calls
// on the same module in the same process: a slot-list refresh (what every
// card opening and GetCardCount does), a card opening, an export's working
// session, and a trace with nobody listening. The run ends with the
// library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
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

void LibraryRefresh(benchmark::State &state) {
    unsigned int count = 0;
    for (auto _ : state) {
        if (GetCardCount(&count) != KEY_OK || count != kTokens) state.SkipWithError("refresh");
    }
}

// What a refresh asks of the module with every token known: each listed
// slot's information, the slot count, the slot IDs, each slot again.
void DirectRefresh(benchmark::State &state) {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    std::vector<CK_SLOT_ID> ids(kTokens);
    for (auto _ : state) {
        CK_SLOT_INFO info;
        for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
        CK_ULONG count = 0;
        p11->C_GetSlotList(CK_TRUE, nullptr, &count);
        ids.resize(count);
        p11->C_GetSlotList(CK_TRUE, ids.data(), &count);
        for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
    }
}

void LibraryOpenByLabel(benchmark::State &state) {
    for (auto _ : state) {
        CardHandle card = nullptr;
        if (OpenSpecCard(&card, "BENCH 1") != KEY_OK) state.SkipWithError("open");
        std::free(card);
    }
}

// A refresh, then each token's information until the label matches.
void DirectOpenByLabel(benchmark::State &state) {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    std::vector<CK_SLOT_ID> ids(kTokens);
    for (auto _ : state) {
        CK_SLOT_INFO info;
        for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
        CK_ULONG count = 0;
        p11->C_GetSlotList(CK_TRUE, nullptr, &count);
        ids.resize(count);
        p11->C_GetSlotList(CK_TRUE, ids.data(), &count);
        for (CK_SLOT_ID id : ids) p11->C_GetSlotInfo(id, &info);
        // The newest token first, the one in slot 1 last.
        for (int i = static_cast<int>(count) - 1; i >= 0; --i) {
            CK_TOKEN_INFO token;
            p11->C_GetTokenInfo(ids[static_cast<size_t>(i)], &token);
        }
    }
}

void LibraryWorkingSession(benchmark::State &state) {
    CardHandle card = TheBench().card;
    for (auto _ : state) {
        int rc = kavo::RunCardExport(card, kavo::Session::Working, kavo::Record::Always,
                                     [](kavo::CardCall &) { return KEY_OK; });
        if (rc != KEY_OK) state.SkipWithError("session");
    }
}

void DirectWorkingSession(benchmark::State &state) {
    CK_FUNCTION_LIST_PTR p11 = TheBench().p11;
    const CK_SLOT_ID slot = reinterpret_cast<const SlotEntry *>(TheBench().card)->slotId;
    for (auto _ : state) {
        CK_SESSION_HANDLE h = 0;
        if (p11->C_OpenSession(slot, kFlags, nullptr, nullptr, &h) != CKR_OK) {
            state.SkipWithError("session");
        }
        p11->C_CloseSession(h);
    }
}

void TraceNobodyListening(benchmark::State &state) {
    for (auto _ : state) platform::DebugOutput("RefreshSlotsArray");
}

// The shared reporter keeps the times; this one prints them as its own table.
class TableReporter : public kavobench::RatioReporter {
public:
    void Finalize() override {
        RatioReporter::Finalize();
        const char *pairs[] = {"Refresh", "OpenByLabel", "WorkingSession"};
        std::printf("\nlibrary / direct time:\n");
        for (const char *name : pairs) {
            const double *lib = Time(std::string("Library") + name);
            const double *direct = Time(std::string("Direct") + name);
            if (direct && *direct > 0)
                std::printf("  %-16s %.2f\n", name, (lib ? *lib : 0) / *direct);
        }
    }
};

}  // namespace

BENCHMARK(LibraryRefresh);
BENCHMARK(DirectRefresh);
BENCHMARK(LibraryOpenByLabel);
BENCHMARK(DirectOpenByLabel);
BENCHMARK(LibraryWorkingSession);
BENCHMARK(DirectWorkingSession);
BENCHMARK(TraceNobodyListening);

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUp()) {
        std::fprintf(stderr, "bench_foundation: no token\n");
        return 1;
    }
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
