#include "bench/support/Comparison.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/support/RatioReporter.h"
#include "kavocsp11/control.h"
#include "platform/ModuleLoader.h"

namespace kavobench {

namespace {

// The user's runtime directory holds the trace listeners' sockets and the
// named locks, which every program of the user shares: listeners and lock
// holders of other programs would time their traffic in ours. Each run
// has a directory of its own, gone at its end.
class PrivateRuntimeDir {
public:
    PrivateRuntimeDir() {
#ifndef _WIN32
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kavobench-run-XXXXXX").string();
        if (mkdtemp(&pattern[0]) == nullptr) return;
        m_dir = pattern;
        setenv("XDG_RUNTIME_DIR", m_dir.c_str(), 1);
#endif
    }
    ~PrivateRuntimeDir() {
        std::error_code ignored;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
    }
    PrivateRuntimeDir(const PrivateRuntimeDir &) = delete;
    PrivateRuntimeDir &operator=(const PrivateRuntimeDir &) = delete;

private:
    std::string m_dir;
};

struct Recorder {
    KST_SetRecording_t setRecording = nullptr;
    KST_CallLog_t callLog = nullptr;
};

// The controls of the module the library loaded: the same file name gives
// the same instance.
const Recorder &TheRecorder() {
    static const Recorder recorder = [] {
        Recorder r;
        platform::ModuleHandle module = platform::LoadModule(platform::TokenModuleFileName());
        if (module == nullptr) return r;
        r.setRecording =
            reinterpret_cast<KST_SetRecording_t>(platform::GetSymbol(module, "KST_SetRecording"));
        r.callLog = reinterpret_cast<KST_CallLog_t>(platform::GetSymbol(module, "KST_CallLog"));
        return r;
    }();
    return recorder;
}

}  // namespace

std::string RecordCalls(const std::function<bool()> &operation) {
    const Recorder &r = TheRecorder();
    if (r.setRecording == nullptr || r.callLog == nullptr) return "(no call log)";
    r.setRecording(1);
    bool ok = operation();
    std::string log(r.callLog(nullptr, 0) + 1, '\0');
    log.resize(r.callLog(&log[0], log.size()));
    r.setRecording(0);
    return ok ? log : "(failed)\n" + log;
}

int RunComparisons(int argc, char **argv, const char *program, const std::function<bool()> &setUp,
                   const std::vector<Comparison> &comparisons, const std::vector<Single> &singles) {
    benchmark::Initialize(&argc, argv);
    static PrivateRuntimeDir runtime;
    if (!setUp()) {
        std::fprintf(stderr, "%s: could not set up the soft token\n", program);
        return 1;
    }
    bool same = true;
    for (const Comparison &c : comparisons) {
        // Once each first, so that both are recorded in the steady state
        // the timed runs see (an import then always replaces an object).
        auto restore = [&c]() { return !c.restore || c.restore(); };
        if (c.prepare) c.prepare();
        restore();
        c.library();
        restore();
        c.direct();
        restore();
        std::string library = RecordCalls(c.library);
        restore();
        std::string direct = RecordCalls(c.direct);
        restore();
        if (library != direct) {
            std::fprintf(stderr,
                         "%s: %s: the direct side makes other module calls\n"
                         "library:\n%sdirect:\n%s",
                         program, c.exportName.c_str(), library.c_str(), direct.c_str());
            same = false;
        }
    }
    if (!same) return 1;

    RatioReporter::Pairs pairs;
    for (const Comparison &c : comparisons) {
        const std::string library = "Library" + c.exportName;
        const std::string direct = "Direct" + c.exportName;
        auto run = [](benchmark::State &state, std::function<bool()> operation,
                      std::function<bool()> restore, std::function<bool()> prepare) {
            if ((prepare && !prepare()) || (restore && !restore())) {
                state.SkipWithError("the state could not be prepared");
                return;
            }
            for (auto _ : state) {
                if (!operation()) {
                    state.SkipWithError("the operation failed");
                    break;
                }
                if (restore) {
                    state.PauseTiming();
                    bool restored = restore();
                    state.ResumeTiming();
                    if (!restored) {
                        state.SkipWithError("the state could not be restored");
                        break;
                    }
                }
            }
        };
        benchmark::RegisterBenchmark(library.c_str(), run, c.library, c.restore, c.prepare)
            ->Unit(c.unit);
        benchmark::RegisterBenchmark(direct.c_str(), run, c.direct, c.restore, c.prepare)
            ->Unit(c.unit);
        pairs.push_back({c.exportName, library, direct});
    }
    for (const Single &s : singles) {
        benchmark::RegisterBenchmark(s.name.c_str(), s.run)->Unit(s.unit);
    }
    RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kavobench
