// What the benchmark programs share: registering a benchmark for the ratio tables, running the
// benchmarks with a reporter that keeps their times, and handing the times back for the ratios
// each program prints after the table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Keeps each benchmark's time per iteration: the median of its repetitions in seconds (robust
// against a busy machine) by function name, and a single run's time in the benchmark's unit by
// full name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    std::map<std::string, double> times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.iterations > 0)
                seconds[run.run_name.function_name] = run.real_accumulated_time / double(run.iterations);
            else if (run.run_type == Run::RT_Iteration)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// In milliseconds, five repetitions (more with ->Repetitions), only their aggregates reported.
template <class Function, class... Args>
benchmark::internal::Benchmark* Register(const std::string& name, Function run, Args... args) {
    return benchmark::RegisterBenchmark(name.c_str(), run, args...)
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// Runs the registered benchmarks, repetitions interleaved at random so that a busy moment of the
// machine doesn't fall on one side, and returns each one's median seconds by name.
inline std::map<std::string, double> RunInterleaved(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.seconds;
}

// Runs the benchmarks as the command line asks, and returns each run's time per iteration (in
// its own unit) by full name.
inline std::map<std::string, double> RunOnce(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.times;
}
