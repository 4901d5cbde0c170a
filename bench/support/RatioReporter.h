// Console reporter for the benchmarks that set the library beside direct
// PKCS#11 calls: the usual table, then one "ratio A / B = x.xxx" line for
// each (library, direct) pair of benchmark names.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kavobench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each pair is (library benchmark, direct benchmark), by run name.
    using Pairs = std::vector<std::pair<std::string, std::string>>;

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
