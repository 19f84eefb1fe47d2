// Cost of one result line, with standard output on /dev/null and on a pipe
// that another process drains (as CI reads a check program):
//   library   ZUPSysOdtEvaluateSuccessReturnedCode
//   baseline  a minimal line written here: format, pad, one fwrite, fflush,
//             all under a std::mutex
//   spdlog    spdlog's thread-safe stdout logger, pattern "%v", flushing
//             every line: a well-known peer that writes whole lines from
//             many threads (left out when spdlog was not found at build time)
//   floor     a bare write(2) of a ready line, the least a flush-per-line
//             contract can cost
// each with 1, 2, 8 and 16 threads, repeated in random order so that drift
// hits all alike. The cost per line is aggregate: the run's real time over
// the lines all its threads wrote. The report and the ratios go to standard
// error.
//
//   result_line_bench [benchmark flags]
#include <ZUPSysOdtLineLayout.h>
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <benchmark/benchmark.h>

#if defined(ZUPSYSODT_HAVE_SPDLOG)
#  include <spdlog/sinks/stdout_sinks.h>
#  include <spdlog/spdlog.h>
#endif

#include <fcntl.h>
#include <sys/wait.h>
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

constexpr std::size_t kVisible = zupsysodt::layout::kLineCharacters;
constexpr const char (&kOk)[sizeof zupsysodt::layout::kPassedTag] =
    zupsysodt::layout::kPassedTag;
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

void Library(benchmark::State& state, int)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ZUPSysOdtEvaluateSuccessReturnedCode(kMessage, i++));
    state.SetItemsProcessed(state.iterations());
}

void Baseline(benchmark::State& state, int)
{
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BaselineSuccess(kMessage, i++));
    state.SetItemsProcessed(state.iterations());
}

#if defined(ZUPSYSODT_HAVE_SPDLOG)
void Spdlog(benchmark::State& state, int)
{
    static const std::shared_ptr<spdlog::logger> logger = [] {
        auto made = spdlog::stdout_logger_mt("bench");
        made->set_pattern("%v");
        made->flush_on(spdlog::level::info);
        return made;
    }();
    int i = 0;
    for (auto _ : state)
        logger->info("benchmark check {} of the run", i++);
    state.SetItemsProcessed(state.iterations());
}
#endif

void Floor(benchmark::State& state, int)
{
    std::string line(kVisible - (sizeof kOk - 1), '.');
    line += kOk;
    line += '\n';
    for (auto _ : state)
        benchmark::DoNotOptimize(write(1, line.data(), line.size()));
    state.SetItemsProcessed(state.iterations());
}

const int kThreadCounts[] = {1, 2, 4, 8, 16, 32};

// Where the measured lines go: each run's setup puts it on descriptor 1.
int nullOutput = -1;
int pipeOutput = -1; // drained by a child process

void ToNull(const benchmark::State&)
{
    std::fflush(stdout);
    dup2(nullOutput, 1);
}

void ToPipe(const benchmark::State&)
{
    std::fflush(stdout);
    dup2(pipeOutput, 1);
}

void ThreadCounts(benchmark::internal::Benchmark* benchmark)
{
    for (const int threads : kThreadCounts)
        benchmark->Threads(threads);
    benchmark->UseRealTime();
}

#define ZUPSYSODT_BENCH(peer)                                                  \
  BENCHMARK_CAPTURE(peer, null, 0)->Apply(ThreadCounts)->Setup(ToNull);        \
  BENCHMARK_CAPTURE(peer, pipe, 0)->Apply(ThreadCounts)->Setup(ToPipe)

ZUPSYSODT_BENCH(Library);
ZUPSYSODT_BENCH(Baseline);
#if defined(ZUPSYSODT_HAVE_SPDLOG)
ZUPSYSODT_BENCH(Spdlog);
#endif
ZUPSYSODT_BENCH(Floor);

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

void PrintRatioRow(const RatioReporter& report, const std::string& label,
                   const std::string& a, const std::string& b)
{
    std::fprintf(stderr, "  %-18s", label.c_str());
    for (const int threads : kThreadCounts)
        std::fprintf(
            stderr, " %9.3f",
            Ratio(report.NsPerLine(a, threads), report.NsPerLine(b, threads)));
    std::fputc('\n', stderr);
}

void PrintRatios(const RatioReporter& report, const std::string& output)
{
    std::vector<std::string> peers = {"Library", "Baseline"};
#if defined(ZUPSYSODT_HAVE_SPDLOG)
    peers.push_back("Spdlog");
#endif
    peers.push_back("Floor");
    const std::string tail = "/" + output;

    std::fprintf(stderr,
                 "\nstdout on %s: aggregate ns per line (median; real time "
                 "over all threads' lines), %u cores:\n  %-18s",
                 output == "null" ? "/dev/null" : "a pipe",
                 std::thread::hardware_concurrency(), "threads");
    for (const int threads : kThreadCounts)
        std::fprintf(stderr, " %9d", threads);
    std::fputc('\n', stderr);
    for (const std::string& peer : peers) {
        std::fprintf(stderr, "  %-18s", peer.c_str());
        for (const int threads : kThreadCounts)
            std::fprintf(stderr, " %9.1f",
                         report.NsPerLine(peer + tail, threads));
        std::fputc('\n', stderr);
    }
#if !defined(ZUPSYSODT_HAVE_SPDLOG)
    std::fputs("  (spdlog was not found at build time: no spdlog column)\n",
               stderr);
#endif
    std::fputs("ratios:\n", stderr);
    PrintRatioRow(report, "library/baseline", "Library" + tail,
                  "Baseline" + tail);
#if defined(ZUPSYSODT_HAVE_SPDLOG)
    PrintRatioRow(report, "library/spdlog", "Library" + tail, "Spdlog" + tail);
#endif
    PrintRatioRow(report, "library/floor", "Library" + tail, "Floor" + tail);
    std::fputs("8 threads/1 thread:", stderr);
    for (const std::string& peer : peers)
        std::fprintf(stderr, "  %s %.3f", peer.c_str(),
                     Ratio(report.NsPerLine(peer + tail, 8),
                           report.NsPerLine(peer + tail, 1)));
    std::fputc('\n', stderr);
}

} // namespace

int main(int argc, char** argv)
{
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

    // The measured lines go to /dev/null or to a pipe that a child drains;
    // the report to standard error.
    std::fflush(stdout);
    nullOutput = open("/dev/null", O_WRONLY);
    int fds[2];
    if (nullOutput < 0 || pipe(fds) != 0) {
        std::perror("/dev/null or a pipe");
        return 2;
    }
    const pid_t drainer = fork();
    if (drainer == 0) {
        close(fds[1]);
        char chunk[65536];
        while (read(fds[0], chunk, sizeof chunk) > 0) {
        }
        _exit(0);
    }
    close(fds[0]);
    pipeOutput = fds[1];
    dup2(nullOutput, 1);
    RatioReporter report;
    report.SetOutputStream(&std::cerr);
    report.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&report);
    benchmark::Shutdown();
    std::fflush(stdout);
    dup2(nullOutput, 1);
    close(pipeOutput);
    waitpid(drainer, nullptr, 0);
    PrintRatios(report, "null");
    PrintRatios(report, "pipe");
    return 0;
}
