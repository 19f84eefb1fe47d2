// Cost of one result line, with standard output on /dev/null:
//   library   ZUPSysOdtEvaluateSuccessReturnedCode
//   baseline  a minimal line written here: format, pad, one fwrite, fflush,
//             all under a std::mutex
//   floor     a bare write(2) of a ready line, the least a flush-per-line
//             contract can cost
// each with 1 and 8 threads, repeated in random order so that drift hits all
// alike. The report and the ratios go to standard error. Then a stress run:
// 16 threads write 100,000 lines each to a file, and every line is checked.
//
//   result_line_bench [benchmark flags]   measure, then the stress run
//   result_line_bench --stress            the stress run alone
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kVisible = 91;
constexpr char kOk[] = "[ OK ]";
const char kMessage[] = "benchmark check %d of the run";

std::mutex baselineMutex;
char baselineBuffer[kVisible + 1];

__attribute__((format(printf, 1, 2))) bool BaselineSuccess(const char* format,
                                                           ...)
{
    const std::lock_guard<std::mutex> lock(baselineMutex);
    std::va_list values;
    va_start(values, format);
    const int length = std::vsnprintf(baselineBuffer, kVisible, format, values);
    va_end(values);
    const std::size_t shown = std::min(
        length < 0 ? 0 : static_cast<std::size_t>(length), kVisible - 1);
    std::memset(baselineBuffer + shown, '.', kVisible - shown);
    std::memcpy(baselineBuffer + kVisible - (sizeof kOk - 1), kOk,
                sizeof kOk - 1);
    baselineBuffer[kVisible] = '\n';
    std::fwrite(baselineBuffer, 1, kVisible + 1, stdout);
    std::fflush(stdout);
    return true;
}

void Library(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZUPSysOdtEvaluateSuccessReturnedCode(kMessage, i++));
    state.SetItemsProcessed(state.iterations());
}

void Baseline(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineSuccess(kMessage, i++));
    state.SetItemsProcessed(state.iterations());
}

void Floor(benchmark::State& state)
{
    std::string line(kVisible - (sizeof kOk - 1), '.');
    line += kOk;
    line += '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(write(1, line.data(), line.size()));
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(Library)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Baseline)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Floor)->Threads(1)->Threads(8)->UseRealTime();

// The console report, plus the median ns per line of every run.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (run.aggregate_name == "median" && rate != run.counters.end() &&
                rate->second.value > 0)
                nsPerLine[{run.run_name.function_name, run.threads}] =
                    1e9 / rate->second.value;
        }
    }

    double NsPerLine(const std::string& name, int threads) const
    {
        const auto found = nsPerLine.find({name, threads});
        return found == nsPerLine.end() ? 0 : found->second;
    }

  private:
    std::map<std::pair<std::string, int>, double> nsPerLine;
};

double Ratio(double a, double b)
{
    return b > 0 ? a / b : 0;
}

void PrintRatios(const RatioReporter& report)
{
    std::fprintf(stderr, "\nns per line (median), %u cores:\n",
                 std::thread::hardware_concurrency());
    for (const char* name : {"Library", "Baseline", "Floor"})
        std::fprintf(stderr, "  %-9s 1 thread %8.1f   8 threads %8.1f\n", name,
                     report.NsPerLine(name, 1), report.NsPerLine(name, 8));
    std::fprintf(
        stderr, "library/baseline:   1 thread %.3f   8 threads %.3f\n",
        Ratio(report.NsPerLine("Library", 1), report.NsPerLine("Baseline", 1)),
        Ratio(report.NsPerLine("Library", 8), report.NsPerLine("Baseline", 8)));
    std::fprintf(
        stderr, "library/floor:      1 thread %.3f   8 threads %.3f\n",
        Ratio(report.NsPerLine("Library", 1), report.NsPerLine("Floor", 1)),
        Ratio(report.NsPerLine("Library", 8), report.NsPerLine("Floor", 8)));
    std::fprintf(
        stderr, "8 threads/1 thread: library %.3f   baseline %.3f\n",
        Ratio(report.NsPerLine("Library", 8), report.NsPerLine("Library", 1)),
        Ratio(report.NsPerLine("Baseline", 8),
              report.NsPerLine("Baseline", 1)));
}

// 16 threads x 100,000 lines into a file; every line must come back whole,
// each thread's lines in order, with the failures that were reported.
bool Stress()
{
    constexpr int kThreads = 16;
    constexpr int kLines = 100000;
    constexpr int kFailEvery = 1000;
    constexpr int kEmptyEvery = 100;

    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        std::perror("tmpfile");
        return false;
    }
    const int saved = dup(1);
    dup2(fileno(file), 1);
    ZUPSysOdtInitializeReturnCode();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                if (i % kEmptyEvery == 0)
                    ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateReturnCode(i % kFailEvery != kFailEvery - 1,
                                            "stress thread %02d line %06d", t,
                                            i);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::rewind(file);
    std::vector<int> next(kThreads, 0);
    long results = 0, empty = 0, failed = 0, broken = 0;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        const std::size_t length = std::strlen(line);
        if (length == 1 && line[0] == '\n') {
            ++empty;
            continue;
        }
        int t = -1, i = -1;
        const bool whole =
            length == kVisible + 1 && line[kVisible] == '\n' &&
            std::sscanf(line, "stress thread %2d line %6d", &t, &i) == 2 &&
            t >= 0 && t < kThreads && i == next[t];
        const bool fails = i % kFailEvery == kFailEvery - 1;
        const char* tag = fails ? "< FAILED >" : kOk;
        if (!whole || std::memcmp(line + kVisible - std::strlen(tag), tag,
                                  std::strlen(tag)) != 0) {
            if (broken++ < 5)
                std::fprintf(stderr, "broken line: %s", line);
            continue;
        }
        ++next[t];
        ++results;
        failed += fails ? 1 : 0;
    }
    std::fclose(file);

    const long want = static_cast<long>(kThreads) * kLines;
    const bool good =
        broken == 0 && results == want && empty == want / kEmptyEvery &&
        failed == want / kFailEvery && ZUPSysOdtEvaluateFinalReturnCode() == 1;
    std::fprintf(stderr,
                 "stress: %d threads x %d lines: %ld result lines, %ld empty, "
                 "%ld failed, %ld broken: %s\n",
                 kThreads, kLines, results, empty, failed, broken,
                 good ? "every line whole and in order" : "FAILED");
    return good;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--stress") == 0)
        return Stress() ? 0 : 1;

    // Defaults first; flags given on the command line override them.
    std::vector<char*> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=10",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true",
                              "--benchmark_min_time=0.2"};
    for (std::string& flag : defaults)
        args.push_back(flag.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    // The measured lines go to /dev/null; the report to standard error.
    std::fflush(stdout);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, 1) < 0) {
        std::perror("/dev/null");
        return 2;
    }
    close(null);
    RatioReporter report;
    report.SetOutputStream(&std::cerr);
    report.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    PrintRatios(report);
    return Stress() ? 0 : 1;
}
