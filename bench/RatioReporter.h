// Console output of Google Benchmark plus one line per compared pair: the rate of
// our code divided by the rate of the reference, measured in the same run.
// Pairs are found by name: "BM_<ours>/<case>" against "BM_<reference>/<case>".
#pragma once

#include <benchmark/benchmark.h>

#include <sched.h>

#include "platform/base/ZeroedMemory.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zelk::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Each pair: (our benchmark's function name, the reference's function name).
    RatioReporter(std::vector<std::pair<std::string, std::string>> pairs, std::string counter)
        : pairs_(std::move(pairs)), counter_(std::move(counter)) {}

    // With repetitions, the median of each benchmark's runs stands for it.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find(counter_);
            if (it == run.counters.end()) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians_[run.run_name.str()] = it->second.value;
            else if (run.run_type == Run::RT_Iteration)
                rates_[run.run_name.str()] = it->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, median] : medians_) rates_[name] = median;
        // The console's colour codes end with the next line: a line of our own first.
        std::printf("\n");
        for (const auto& [ours, reference] : pairs_) {
            for (const auto& [name, rate] : rates_) {
                if (name.rfind(ours + "/", 0) != 0) continue;
                const std::string testCase = name.substr(ours.size() + 1);
                auto other = rates_.find(reference + "/" + testCase);
                if (other == rates_.end() || other->second <= 0) continue;
                std::printf("ratio %-28s %s / %s = %.2f (%.1f vs %.1f %s%s)\n", testCase.c_str(), ours.c_str(),
                            reference.c_str(), rate / other->second, rate, other->second, counter_.c_str(),
                            medians_.count(name) != 0 ? ", medians" : "");
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::string counter_;
    std::map<std::string, double> rates_;
    std::map<std::string, double> medians_;
};

}  // namespace zelk::bench

namespace zelk::bench {

// Keeps the process on the core it started on, unless ZELK_BENCH_ANY_CORE is set.
// The cores of a virtual machine need not be equally fast, nor stay so: on ours,
// for minutes at a time, one core ran our decoder 40 % slower than the other
// while giflib lost 15 to 20 %, so a run the system moved between them would
// compare two sides measured on different processors. `taskset -c N` before the
// command chooses the core.
inline void HoldOnOneCore() {
    if (std::getenv("ZELK_BENCH_ANY_CORE") != nullptr) return;
    const int core = sched_getcpu();
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    if (core >= 0 && sched_setaffinity(0, sizeof set, &set) == 0) std::printf("held on core %d\n", core);
}

// Runs the benchmarks and reports the ratios of the given pairs after the usual
// table. defaultFlags come before the command line's, which can override them.
inline int RunWithRatios(int argc, char** argv, std::vector<std::pair<std::string, std::string>> pairs,
                         const std::string& counter, std::vector<std::string> defaultFlags = {}) {
    // Both sides run in this process and share the allocator's policy.
    RetainFreedMemory();
    HoldOnOneCore();
    std::vector<char*> args{argv[0]};
    for (std::string& flag : defaultFlags) args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter(std::move(pairs), counter);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace zelk::bench

// A main that reports the ratios of the given pairs after the usual table.
#define ZELK_BENCHMARK_MAIN_WITH_RATIOS(counter, ...) \
    int main(int argc, char** argv) { return zelk::bench::RunWithRatios(argc, argv, {__VA_ARGS__}, counter); }
