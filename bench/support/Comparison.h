// The frame of a benchmark that sets an export beside the same work done by
// direct PKCS#11 calls: each side is one operation as a function; both are
// registered as benchmarks ("Library<Export>", "Direct<Export>"), the run
// ends with one ratio line per export, and before anything is timed each
// side runs once more with the soft token recording calls, so that a direct side
// that does not make exactly the library's module calls, in the same order,
// stops the run.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace kavobench {

struct Comparison {
    std::string exportName;
    // One operation each; false when it failed.
    std::function<bool()> library;
    std::function<bool()> direct;
    benchmark::TimeUnit unit = benchmark::kMicrosecond;
    // When set, run untimed after every operation of either side and before
    // each run of it, so that every operation starts from the same state
    // whatever ran before (what a creation made is removed, what a deletion
    // removed is made again).
    std::function<bool()> restore = nullptr;
    // When set, run untimed before each run of either side only.
    std::function<bool()> prepare = nullptr;
};

// A benchmark of its own without a direct side (a part of the library's
// cost shown on its own).
struct Single {
    std::string name;
    std::function<void(benchmark::State &)> run;
    benchmark::TimeUnit unit = benchmark::kNanosecond;
};

// The module calls one run of an operation makes, one name a line, as the
// soft token of this process records them.
std::string RecordCalls(const std::function<bool()> &operation);

// Initialises the benchmark library, runs setUp, checks the call sequences,
// runs every benchmark and prints the ratios. The process's exit code.
int RunComparisons(int argc, char **argv, const char *program, const std::function<bool()> &setUp,
                   const std::vector<Comparison> &comparisons,
                   const std::vector<Single> &singles = {});

}  // namespace kavobench
