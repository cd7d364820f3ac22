// Time and peak memory of each small hostile file, decoded in a child process of its own so
// that one case's peak is not another's. Goal: each within 3 s and 700 MB.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "hostile/HostileCases.h"

namespace {

void DecodeCase(benchmark::State& state, const HostileCase& c) {
    long peakKb = 0;
    bool loaded = false;
    for (auto _ : state) {
        const HostileOutcome outcome = DecodeInChild(c, 0);
        if (!outcome.finished) {
            state.SkipWithError("the decoder aborted or was killed");
            return;
        }
        state.SetIterationTime(outcome.seconds);
        peakKb = std::max(peakKb, outcome.peakKb);
        loaded = outcome.loaded;
    }
    state.counters["peak_MB"] = double(peakKb) / 1024.0;
    state.counters["loaded"] = loaded ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (const HostileCase& c : AllHostileCases())
        benchmark::RegisterBenchmark(c.name.c_str(), DecodeCase, c)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->Repetitions(3)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
