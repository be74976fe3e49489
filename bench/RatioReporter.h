// Console output of Google Benchmark plus one line per compared pair: the rate of
// our code divided by the rate of the reference, measured in the same run.
// Pairs are found by name: "BM_<ours>/<case>" against "BM_<reference>/<case>".
#pragma once

#include <benchmark/benchmark.h>

#include "platform/base/ZeroedMemory.h"

#include <cstdio>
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

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find(counter_);
            if (it != run.counters.end()) rates_[run.benchmark_name()] = it->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [ours, reference] : pairs_) {
            for (const auto& [name, rate] : rates_) {
                if (name.rfind(ours + "/", 0) != 0) continue;
                const std::string testCase = name.substr(ours.size() + 1);
                auto other = rates_.find(reference + "/" + testCase);
                if (other == rates_.end() || other->second <= 0) continue;
                std::printf("ratio %-28s %s / %s = %.2f (%.1f vs %.1f %s)\n", testCase.c_str(), ours.c_str(),
                            reference.c_str(), rate / other->second, rate, other->second, counter_.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::string counter_;
    std::map<std::string, double> rates_;
};

}  // namespace zelk::bench

// A main that reports the ratios of the given pairs after the usual table.
#define ZELK_BENCHMARK_MAIN_WITH_RATIOS(counter, ...)                                   \
    int main(int argc, char** argv) {                                                   \
        /* Both sides run in this process and share the allocator's policy. */        \
        zelk::RetainFreedMemory();                                                      \
        benchmark::Initialize(&argc, argv);                                             \
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;               \
        zelk::bench::RatioReporter reporter({__VA_ARGS__}, counter);                    \
        benchmark::RunSpecifiedBenchmarks(&reporter);                                   \
        benchmark::Shutdown();                                                          \
        return 0;                                                                       \
    }
