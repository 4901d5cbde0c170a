// Console reporter for the benchmarks that set the library beside direct
// PKCS#11 calls: the usual table, then one "ratio EXPORT library/direct = R"
// line for each export, from the medians when the benchmarks ran with
// repetitions.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kavobench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    struct Pair {
        std::string exportName;  // as the ratio line names it
        std::string library;     // run name of the library's benchmark
        std::string direct;      // run name of the direct calls' benchmark
    };
    using Pairs = std::vector<Pair>;

    explicit RatioReporter(Pairs pairs = {});

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

    // The time kept for a benchmark: the median when it ran with repetitions,
    // else its single run. Null when it did not run or failed.
    const double *Time(const std::string &name) const;

private:
    Pairs m_pairs;
    std::map<std::string, double> m_times;
    std::set<std::string> m_medians;
};

}  // namespace kavobench
