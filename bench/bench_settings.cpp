// The settings file as the window uses it: loading the twelve settings (twelve reads) and storing
// them after one change (twelve writes, one value new), on a cfg.ini of 1 MB and of 100 MB that
// is mostly comments. Goal: one change on the 1 MB file within 50 ms, memory in proportion to the
// file. Each run prints its time and the heap it used: the peak of live heap above what was live
// before (peak_MB) and all bytes allocated (alloc_MB), per iteration.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "TempDir.h"
#include "Unit_common.h"
#include "profile.h"

namespace {

std::atomic<size_t> gLive{0};
std::atomic<size_t> gPeak{0};
std::atomic<size_t> gAllocated{0};

// The heap the iterations used: the highest peak of live heap above what was live when an
// iteration started, and the bytes the last iteration allocated.
class HeapUse {
public:
    void Start()
    {
        live_ = gLive;
        allocated_ = gAllocated;
        gPeak = live_;
    }
    void Stop()
    {
        peakMb_ = std::max(peakMb_, double(gPeak - std::min<size_t>(live_, gPeak)) / (1 << 20));
        allocatedMb_ = double(gAllocated - allocated_) / (1 << 20);
    }
    void Report(benchmark::State& state) const
    {
        state.counters["peak_MB"] = peakMb_;
        state.counters["alloc_MB"] = allocatedMb_;
    }

private:
    size_t live_ = 0;
    size_t allocated_ = 0;
    double peakMb_ = 0;
    double allocatedMb_ = 0;
};

} // namespace

void* operator new(size_t size)
{
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    const size_t usable = malloc_usable_size(p);
    const size_t live = gLive += usable;
    gAllocated += usable;
    size_t peak = gPeak;
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void operator delete(void* p) noexcept
{
    if (!p)
        return;
    gLive -= malloc_usable_size(p);
    std::free(p);
}

void operator delete(void* p, size_t) noexcept
{
    operator delete(p);
}

namespace {

// A hand-kept settings file: other programs' sections and a long commented history, with the
// window's section among them and the factory settings at the end.
std::string SettingsFileOf(size_t bytes)
{
    std::string text = "; settings of the QR code generator, kept by hand\n[window]\nleft=10\ntop=20\n\n";
    text += "[barCode]\nVer=0\nCorrect=0\nScale=1.0\nWhitespace=0\nBorderType=0\nBorderWidth=0\n"
            "FgColor=000000\nBgColor=ffffff\nprintX=0\nprintY=0\nprintSideLen=100\nAutoSize=false\n\n";
    const std::string comment = "; 2023-04-01 changed the scale for the label printer in room 3\n";
    while (text.size() + comment.size() < bytes)
        text += comment;
    text += "[default]\nScale=1.0\n";
    return text;
}

// The file, left alone for a few seconds as a user's settings file is when the program starts:
// a file changed within the file system's timestamp granularity is parsed again on each call.
std::string MakeSettingsFile(const TempDir& folder, size_t bytes)
{
    const std::string file = folder.File("cfg.ini");
    WriteBytes(file, SettingsFileOf(bytes));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    return file;
}

// What the window does when it is first shown.
int LoadSettings(const std::string& file)
{
    const std::string section = "barCode";
    const ProfileBatch batch(file);
    int sum = IniReadInteger(file, section, "Ver", 0) + IniReadInteger(file, section, "Correct", 0);
    sum += int(IniReadString(file, section, "Scale", "1.0").size());
    sum += int(IniReadString(file, section, "Whitespace", "0").size());
    sum += IniReadInteger(file, section, "BorderType", 0);
    for (const char* key : {"BorderWidth", "FgColor", "BgColor", "printX", "printY", "printSideLen", "AutoSize"})
        sum += int(IniReadString(file, section, key, "").size());
    return sum;
}

// What the window does after one settings change: all twelve keys, one of them new.
void StoreSettings(const std::string& file, const std::string& scale)
{
    const std::string section = "barCode";
    const char* const keys[][2] = {
        {"Ver", "0"}, {"Correct", "0"}, {"Scale", nullptr}, {"Whitespace", "0"}, {"BorderType", "0"},
        {"BorderWidth", "0"}, {"FgColor", "000000"}, {"BgColor", "ffffff"}, {"printX", "0"},
        {"printY", "0"}, {"printSideLen", "100"}, {"AutoSize", "false"},
    };
    const ProfileBatch batch(file);
    for (const auto& kv : keys)
        IniWriteString(file, section, kv[0], kv[1] ? kv[1] : scale);
}

void BM_Load(benchmark::State& state)
{
    TempDir folder;
    const std::string file = MakeSettingsFile(folder, size_t(state.range(0)) << 20);
    HeapUse heap;
    for (auto _ : state) {
        // Another file in between, as a new start of the program would find nothing parsed.
        state.PauseTiming();
        IniReadString(folder.Write("other.ini", "[barCode]\nVer=1\n"), "barCode", "Ver", "0");
        heap.Start();
        state.ResumeTiming();
        benchmark::DoNotOptimize(LoadSettings(file));
        heap.Stop();
    }
    heap.Report(state);
}

void BM_Change(benchmark::State& state)
{
    TempDir folder;
    const std::string file = MakeSettingsFile(folder, size_t(state.range(0)) << 20);
    LoadSettings(file);
    HeapUse heap;
    bool odd = false;
    for (auto _ : state) {
        heap.Start();
        StoreSettings(file, (odd = !odd) ? "1.5" : "2");
        heap.Stop();
    }
    heap.Report(state);
}

// The first change on a file without the window's section: twelve new keys, twelve writes.
void BM_FirstChangeWithoutTheSection(benchmark::State& state)
{
    TempDir folder;
    const std::string text = SettingsFileOf(size_t(state.range(0)) << 20);
    const size_t from = text.find("[barCode]"), to = text.find("\n\n", from) + 2;
    const std::string withoutSection = text.substr(0, from) + text.substr(to);
    const std::string file = folder.File("cfg.ini");
    HeapUse heap;
    for (auto _ : state) {
        state.PauseTiming();
        WriteBytes(file, withoutSection);
        heap.Start();
        state.ResumeTiming();
        StoreSettings(file, "2");
        heap.Stop();
    }
    heap.Report(state);
}

} // namespace

BENCHMARK(BM_Load)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Change)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstChangeWithoutTheSection)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Change)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
