// Lines per second that ZUPSysOdtReport converts: a 1,000,000-line log held
// in memory (an empty line after every tenth result line, every twentieth
// check failed, some program output), written as JUnit XML and as TAP to
// /dev/null.
#include "Conversion.h"
#include "Files.h"
#include "ReportSink.h"
#include "Sinks.h"

#include <ZUPSysOdtLineLayout.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr long kLines = 1000000;

const std::string& Log()
{
    static const std::string log = [] {
        std::string text;
        for (long i = 0; i < kLines; ++i) {
            if (i % 10 == 9) {
                text += "\n";
                continue;
            }
            if (i % 50 == 7) {
                text += "connecting to host " + std::to_string(i) + "\n";
                continue;
            }
            const bool ok = i % 20 != 3;
            const char* tag = ok ? zupsysodt::layout::kPassedTag
                                 : zupsysodt::layout::kFailedTag;
            std::string line =
                "check " + std::to_string(i) + " of the nightly run <&>";
            line.resize(zupsysodt::layout::kLineCharacters - std::strlen(tag),
                        '.');
            text += line + tag + "\n";
        }
        return text;
    }();
    return log;
}

void Convert(benchmark::State& state, zupsysodt::report::Format format)
{
    const std::string& log = Log();
    std::FILE* null = std::fopen("/dev/null", "wb");
    // As the tool runs it: a group's cases spooled to a temporary file.
    zupsysodt::report::ReportSettings settings{format, "nightly"};
    settings.system = zupsysodt::report::SystemForReports();
    for (auto _ : state) {
        zupsysodt::report::Converter converter(
            settings, zupsysodt::report::StreamSink(format, null));
        for (std::size_t at = 0; at < log.size(); at += 65536)
            converter.Feed(log.data() + at,
                           std::min<std::size_t>(65536, log.size() - at));
        converter.Finish();
    }
    std::fclose(null);
    state.SetItemsProcessed(state.iterations() * kLines);
    state.SetLabel("items are log lines");
}

BENCHMARK_CAPTURE(Convert, junit, zupsysodt::report::Format::Junit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Convert, tap, zupsysodt::report::Format::Tap13)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
