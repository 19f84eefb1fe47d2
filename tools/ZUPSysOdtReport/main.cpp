// ZUPSysOdtReport: a check program's result lines as a JUnit XML or TAP
// report. Its usage is usage.txt; its manual page ZUPSysOdtReport.1.in.
#include "Clock.h"
#include "Conversion.h"
#include "Error.h"
#include "Files.h"
#include "Markdown.h"
#include "Options.h"
#include "Run.h"
#include "Sinks.h"
#include "Summary.h"
#include "Verdict.h"
#include "ZUPSysOdtReportUsage.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zupsysodt::report::kUsage;
using zupsysodt::report::kUsageError;
using zupsysodt::report::Options;
using zupsysodt::report::SetError;

// When the tool's own words on standard error stop waiting for a reader
// that stalls: the end of --timeout, else this many seconds from now.
constexpr double kSayingWait = 10;
double sayingTimeout = 0;
// The program's output, in the same file, ended inside a line.
bool lineOpen = false;

// Says text on standard error, on a line of its own; what a reader that
// stalls has not taken by the deadline is dropped, and the exit status is
// kept.
void Say(const std::string& text)
{
    const double now = zupsysodt::report::SecondsSinceStart();
    const double deadline =
        sayingTimeout > 0 ? sayingTimeout : now + kSayingWait;
    zupsysodt::report::SayOnStandardError(
        lineOpen ? "\n" + text : text, deadline > now ? deadline : now + 0.001);
    lineOpen = false;
}

int Fail(const std::string& message)
{
    Say("ZUPSysOdtReport: " + message + "\n");
    return kUsageError;
}

// Whether what goes to fd (1 or 2) gets colour: with --color auto, where a
// person is looking (a terminal that shows it) and NO_COLOR is not set.
bool UseColour(Options::Colour colour, int fd)
{
    if (colour != Options::Colour::Auto)
        return colour == Options::Colour::Always;
    const char* noColour = std::getenv("NO_COLOR");
    if (noColour != nullptr && *noColour != '\0')
        return false;
    return zupsysodt::report::TerminalShowsColour(fd);
}

// The file name without folders and extension.
std::string BaseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    std::string name =
        slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? "checks" : name;
}

// Refuses a file the tool writes, which option names as given (at path,
// its links followed), where it is the program to run or the log the run
// reads.
bool CheckWritten(const std::string& option, const std::string& given,
                  const std::string& path, const Options& options, int input,
                  std::string* err)
{
    const std::string named = option + " " + given;
    if (!options.command.empty()) {
        if (zupsysodt::report::SameFile(
                zupsysodt::report::ProgramFile(options.command[0]), path))
            return SetError(err, named + " names the program to run");
    } else if (options.log.empty() || options.log == "-") {
        if (zupsysodt::report::SameFile(input, path))
            return SetError(err, named + " names the log on standard input");
    } else if (zupsysodt::report::SameFile(options.log, path)) {
        return SetError(err, named + " names the log itself");
    }
    return true;
}

// Refuses, before the run, an --output or a --markdown that would destroy
// what the run reads or runs, and a --markdown that names the report (by
// the same name; the same file by another is refused once the report is
// there). A report written in place (a FIFO, a terminal) destroys nothing.
bool CheckWrittenFiles(const zupsysodt::report::OutputPlan& plan,
                       const Options& options, int input, std::string* err)
{
    if (!options.output.empty() &&
        plan.kind == zupsysodt::report::OutputPlan::Kind::Replace &&
        !CheckWritten("--output", options.output, plan.path, options, input,
                      err))
        return false;
    if (options.markdown.empty())
        return true;
    if (options.markdown == options.output)
        return SetError(err, "--markdown " + options.markdown +
                                 " names the report's own file");
    return CheckWritten("--markdown", options.markdown, options.markdown,
                        options, input, err);
}

// Answers --help and --version, which win wherever they stand before "--";
// false when neither is given.
bool AnswerHelpOrVersion(const std::vector<std::string>& arguments)
{
    for (const std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (argument == "--version") {
            std::puts(zupsysodt::report::kVersionLine);
            return true;
        }
    }
    return false;
}

bool FromStandardInput(const Options& options)
{
    return options.log.empty() || options.log == "-";
}

// The log to read: standard input, or the file, opened here.
bool OpenLog(const Options& options, bool inputOpen, int* input,
             std::string* err)
{
    *input = 0;
    if (FromStandardInput(options)) {
        if (!inputOpen)
            return SetError(err, "standard input is closed: give the log as a "
                                 "file, or on standard input");
        return true;
    }
    if (zupsysodt::report::IsDirectory(options.log))
        return SetError(err,
                        "cannot read " + options.log + ": it is a directory");
    // Not held up by a FIFO that has no writer yet: the reading waits for
    // one, and signals still end it.
    *input = zupsysodt::report::OpenForReading(options.log);
    if (*input < 0)
        return SetError(err, "cannot read " + options.log + ": " +
                                 std::strerror(errno));
    return true;
}

std::unique_ptr<zupsysodt::report::ReportSink>
MakeSink(const Options& options, const zupsysodt::report::OutputPlan& plan)
{
    if (!options.output.empty())
        return zupsysodt::report::PublishTo(plan);
    return zupsysodt::report::StreamSink(options.report.format, stdout);
}

// Says on standard error why the run could not do its work.
void ReportFailure(const Options& options,
                   const zupsysodt::report::RunResult& result)
{
    const bool running = !options.command.empty();
    if (running &&
        result.end.how == zupsysodt::report::ProgramEnd::How::NotStarted)
        Fail("cannot run " + options.command[0] + ": " + result.end.error);
    else if (!running &&
             result.stop.why == zupsysodt::report::StopReason::Why::Unreadable)
        Fail("cannot read " + (FromStandardInput(options)
                                   ? std::string("standard input")
                                   : options.log));
}

zupsysodt::report::SummaryInput
SummaryOf(const Options& options, const zupsysodt::report::Converter& converter,
          const zupsysodt::report::Verdict& verdict)
{
    zupsysodt::report::SummaryInput summary;
    summary.suite = options.report.suite;
    summary.checks = converter.Checks();
    summary.groups = converter.Groups();
    summary.failures = converter.Failures();
    summary.errors = verdict.errors;
    summary.seconds = zupsysodt::report::SecondsSinceStart();
    summary.report = options.output;
    summary.failed = converter.FailedChecks();
    summary.colour = UseColour(options.colour, 2);
    return summary;
}

// The summary on standard error, where the report went to a file: standard
// output is the program's, or nobody's.
void WriteSummary(const Options& options,
                  const zupsysodt::report::Converter& converter,
                  const zupsysodt::report::Verdict& verdict)
{
    if (options.quiet || options.output.empty())
        return;
    Say(zupsysodt::report::SummaryText(SummaryOf(options, converter, verdict)));
}

// Appends the Markdown summary to --markdown's file, in one write, so that
// several runs can add theirs to one job page; false, and why, where it
// cannot.
bool AppendMarkdown(const Options& options,
                    const zupsysodt::report::Converter& converter,
                    const zupsysodt::report::Verdict& verdict, std::string* err)
{
    if (options.markdown.empty())
        return true;
    // The report is in its file now: the summary goes into another.
    if (!options.output.empty() &&
        zupsysodt::report::SameFile(options.output, options.markdown))
        return SetError(err, "--markdown " + options.markdown +
                                 " names the report's own file");
    zupsysodt::report::SummaryInput summary =
        SummaryOf(options, converter, verdict);
    const std::string text =
        zupsysodt::report::MarkdownSummary(summary, verdict.exitCode != 0);
    std::string why;
    if (!zupsysodt::report::AppendWhole(options.markdown, text, &why))
        return SetError(err, "the Markdown summary: " + why);
    return true;
}

// How the reading or the run went, what it comes to, and when it ended
// (seconds since the start, or 0 for a log).
struct Outcome
{
    zupsysodt::report::RunResult result;
    zupsysodt::report::Verdict verdict;
    double ended = 0;
};

// Reads the log, or runs the program through run, into converter, and
// decides what the run comes to; its error cases are in the report.
Outcome ReadOrRun(const Options& options, int input,
                  zupsysodt::report::ProgramRun* run,
                  zupsysodt::report::Converter& converter)
{
    const bool running = !options.command.empty();
    zupsysodt::report::Events events;
    events.idle = [&](double) {
        converter.Checkpoint(zupsysodt::report::Converter::Publish::Now);
    };
    events.input = [&](const char* data, std::size_t size, double now) {
        converter.Feed(data, size, running ? now : 0);
    };
    zupsysodt::report::VerdictInput verdictInput;
    verdictInput.running = running;
    verdictInput.result =
        running ? run->Run(options.command, options.timeout, events)
                : zupsysodt::report::ReadLog(input, events);
    const double now = running ? zupsysodt::report::SecondsSinceStart() : 0;
    converter.EndInput(now);
    verdictInput.checks = converter.Checks();
    verdictInput.failures = converter.Failures();
    verdictInput.timeout = options.timeout;
    verdictInput.noChecks = options.noChecks;
    Outcome outcome;
    outcome.verdict = zupsysodt::report::DecideVerdict(verdictInput);
    for (const std::string& errorCase : outcome.verdict.errors)
        converter.AddError(errorCase, now);
    outcome.result = verdictInput.result;
    outcome.ended = now;
    return outcome;
}

} // namespace

int main(int argc, char** argv)
{
    const bool inputOpen = zupsysodt::report::PrepareProcess();
    const std::vector<std::string> arguments =
        zupsysodt::report::CommandLineArguments(argc, argv);
    if (AnswerHelpOrVersion(arguments))
        return 0;
    Options options;
    std::string err;
    if (!zupsysodt::report::ParseOptions(arguments, &options, &err)) {
        Fail(err);
        Say("Try 'ZUPSysOdtReport --help' for more information.\n");
        return kUsageError;
    }
    zupsysodt::report::UseBinaryStandardStreams();
    sayingTimeout = options.timeout;
    const bool running = !options.command.empty();
    int input = 0;
    if (!running && !OpenLog(options, inputOpen, &input, &err))
        return Fail(err);
    zupsysodt::report::OutputPlan plan;
    if (!options.output.empty() &&
        !zupsysodt::report::PlanOutput(options.output, &plan, &err))
        return Fail(err);
    if (!CheckWrittenFiles(plan, options, input, &err))
        return Fail(err);
    std::string& suite = options.report.suite;
    if (suite.empty())
        suite = running                      ? BaseName(options.command[0])
                : FromStandardInput(options) ? "checks"
                                             : BaseName(options.log);
    options.report.timing.timed = running;
    options.report.timing.started = zupsysodt::report::WallClockAtStart();
    options.report.system = zupsysodt::report::SystemForReports();
    zupsysodt::report::Converter converter(options.report,
                                           MakeSink(options, plan));
    // The report exists from the start, saying the run is not over.
    converter.Checkpoint(zupsysodt::report::Converter::Publish::Now);
    if (!converter.Good(&err))
        return Fail(err);

    std::unique_ptr<zupsysodt::report::ProgramRun> run;
    if (running)
        run = std::make_unique<zupsysodt::report::ProgramRun>(
            UseColour(options.colour, 1), options.captureErrors);
    const Outcome outcome = ReadOrRun(options, input, run.get(), converter);
    if (!running && !FromStandardInput(options))
        zupsysodt::report::CloseDescriptor(input);
    if (!converter.Finish(outcome.ended, &err))
        return Fail(err);

    ReportFailure(options, outcome.result);
    // The time-out bounds the whole run, the pass-through's end included.
    const bool dropped = running && run->Drain(options.timeout);
    lineOpen = running && run->EndedMidLine() &&
               zupsysodt::report::OutputAndErrorsShareAFile();
    if (dropped)
        Say("ZUPSysOdtReport: the time-out came before standard output took "
            "all of the program's output; the rest was dropped\n");
    WriteSummary(options, converter, outcome.verdict);
    if (!AppendMarkdown(options, converter, outcome.verdict, &err))
        return Fail(err);
    return outcome.verdict.exitCode;
}
