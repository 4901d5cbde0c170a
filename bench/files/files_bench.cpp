// Reading and writing a 64 KiB data file through the library, beside the
// same work done by direct PKCS#11 calls on the same module in the same
// process. The run ends with the library/direct time ratios.
#include <benchmark/benchmark.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/RatioReporter.h"
#include "kavokey_mp.h"
#include "platform/ModuleLoader.h"
#include "tests/support/TestStore.h"

namespace {

constexpr unsigned long kFileSize = 64 * 1024;
const char kFileName[] = "bench64k";
constexpr unsigned long kFileNameLen = sizeof(kFileName) - 1;

struct BenchToken {
    CardHandle card = nullptr;
    CK_FUNCTION_LIST_PTR functions = nullptr;
    CK_SLOT_ID slotId = 1;
    std::vector<unsigned char> content;
    std::unique_ptr<kavotest::TestStore> store;
};

BenchToken &Token() {
    static BenchToken token;
    return token;
}

// A store of its own with one token roomy enough for the file, then the
// library opens the card and creates the file once.
bool SetUpToken() {
    BenchToken &t = Token();
    t.store = std::make_unique<kavotest::TestStore>();
    kst::TokenSettings settings;
    settings.label = "KAVO TEST";
    settings.totalPublicMemory = 4 * 1024 * 1024;
    settings.totalPrivateMemory = 4 * 1024 * 1024;
    if (t.store->Admin().UpdateToken(t.slotId, settings) != CKR_OK) return false;

    if (OpenCard(&t.card) != KEY_OK) return false;
    if (KavoKeyCreateFile(t.card, kFileName, kFileNameLen, kFileSize, FILE_TYPE_PUBLIC) != KEY_OK)
        return false;

    // The module the library loaded: same file name, so the same instance.
    platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
    auto getList =
        reinterpret_cast<CK_C_GetFunctionList>(platform::GetSymbol(module, "C_GetFunctionList"));
    if (getList == nullptr || getList(&t.functions) != CKR_OK) return false;

    t.content.resize(kFileSize);
    for (unsigned long i = 0; i < kFileSize; ++i) t.content[i] = static_cast<unsigned char>(i);
    return true;
}

// What one self-contained direct call does: a session, the object found by
// its label, the work, the session closed. With sameCalls it also makes the
// calls the library's file exports make by design: the access flag read
// after a first search, and the object found again for the work.
class DirectCall {
public:
    DirectCall(const BenchToken &t, bool sameCalls) : m_t(t) {
        m_t.functions->C_OpenSession(m_t.slotId, CKF_RW_SESSION | CKF_SERIAL_SESSION, nullptr,
                                     nullptr, &m_hSession);
        m_hObject = Find();
        if (sameCalls) {
            CK_BBOOL priv = CK_FALSE;
            CK_ATTRIBUTE access[] = {{CKA_PRIVATE, &priv, 1}};
            m_t.functions->C_GetAttributeValue(m_hSession, m_hObject, access, 1);
            m_hObject = Find();
        }
    }
    ~DirectCall() { m_t.functions->C_CloseSession(m_hSession); }
    CK_SESSION_HANDLE Session() const { return m_hSession; }
    CK_OBJECT_HANDLE Object() const { return m_hObject; }

private:
    CK_OBJECT_HANDLE Find() {
        CK_OBJECT_CLASS cls = CKO_DATA;
        CK_BBOOL yes = CK_TRUE;
        CK_ATTRIBUTE byName[] = {
            {CKA_CLASS, &cls, sizeof(cls)},
            {CKA_TOKEN, &yes, sizeof(yes)},
            {CKA_LABEL, const_cast<char *>(kFileName), kFileNameLen},
        };
        CK_OBJECT_HANDLE hObject = CK_INVALID_HANDLE;
        CK_ULONG found = 0;
        m_t.functions->C_FindObjectsInit(m_hSession, byName, 3);
        m_t.functions->C_FindObjects(m_hSession, &hObject, 1, &found);
        m_t.functions->C_FindObjectsFinal(m_hSession);
        return hObject;
    }

    const BenchToken &m_t;
    CK_SESSION_HANDLE m_hSession = 0;
    CK_OBJECT_HANDLE m_hObject = 0;
};

void LibraryWrite(benchmark::State &state) {
    BenchToken &t = Token();
    for (auto _ : state) {
        if (KavoKeyWriteData(t.card, kFileName, kFileNameLen, t.content.data(), kFileSize) !=
            KEY_OK)
            state.SkipWithError("KavoKeyWriteData failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void DirectWrite(benchmark::State &state, bool sameCalls) {
    BenchToken &t = Token();
    for (auto _ : state) {
        DirectCall call(t, sameCalls);
        CK_ATTRIBUTE value[] = {{CKA_VALUE, t.content.data(), kFileSize}};
        if (t.functions->C_SetAttributeValue(call.Session(), call.Object(), value, 1) != CKR_OK)
            state.SkipWithError("C_SetAttributeValue failed");
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void LibraryRead(benchmark::State &state) {
    BenchToken &t = Token();
    std::vector<unsigned char> buf(kFileSize);
    for (auto _ : state) {
        unsigned long len = kFileSize;
        if (KavoKeyReadData(t.card, kFileName, kFileNameLen, buf.data(), &len) != KEY_OK ||
            len != kFileSize)
            state.SkipWithError("KavoKeyReadData failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void DirectRead(benchmark::State &state, bool sameCalls) {
    BenchToken &t = Token();
    std::vector<unsigned char> buf(kFileSize);
    for (auto _ : state) {
        DirectCall call(t, sameCalls);
        CK_ATTRIBUTE value[] = {{CKA_VALUE, nullptr, 0}};
        t.functions->C_GetAttributeValue(call.Session(), call.Object(), value, 1);
        value[0].pValue = buf.data();
        if (t.functions->C_GetAttributeValue(call.Session(), call.Object(), value, 1) != CKR_OK ||
            value[0].ulValueLen != kFileSize)
            state.SkipWithError("C_GetAttributeValue failed");
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

BENCHMARK(LibraryWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DirectWrite, Plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DirectWrite, SameCalls, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(LibraryRead)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DirectRead, Plain, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DirectRead, SameCalls, true)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (!SetUpToken()) {
        std::fprintf(stderr, "bench_files: could not set up the soft token\n");
        return 1;
    }
    kavobench::RatioReporter reporter({
        {"LibraryWrite", "DirectWrite/Plain"},
        {"LibraryWrite", "DirectWrite/SameCalls"},
        {"LibraryRead", "DirectRead/Plain"},
        {"LibraryRead", "DirectRead/SameCalls"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Token().store.reset();
    return 0;
}
