#include "bench/support/RatioReporter.h"

#include <cstdio>

namespace kavobench {

RatioReporter::RatioReporter(Pairs pairs) : m_pairs(std::move(pairs)) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark.
    for (const Run &run : runs) {
        if (run.error_occurred) continue;
        const std::string name = run.run_name.str();
        if (run.run_type == Run::RT_Iteration && !m_medians.count(name))
            m_times[name] = run.GetAdjustedRealTime();
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
            m_times[name] = run.GetAdjustedRealTime();
            m_medians.insert(name);
        }
    }
}

void RatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    for (const Pair &pair : m_pairs) {
        const double *l = Time(pair.library);
        const double *d = Time(pair.direct);
        if (!l || !d || *d <= 0) continue;
        std::printf("ratio %s library/direct = %.3f\n", pair.exportName.c_str(), *l / *d);
    }
    std::fflush(stdout);
}

const double *RatioReporter::Time(const std::string &name) const {
    auto it = m_times.find(name);
    return it == m_times.end() ? nullptr : &it->second;
}

}  // namespace kavobench
