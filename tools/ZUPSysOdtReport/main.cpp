// ZUPSysOdtReport: a check program's result lines as a JUnit XML or TAP
// report. Its usage is usage.txt; its manual page ZUPSysOdtReport.1.in.
#include "Clock.h"
#include "Conversion.h"
#include "Error.h"
#include "Files.h"
#include "ReportSink.h"
#include "Run.h"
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

using zupsysodt::report::Format;
using zupsysodt::report::kUsage;
using zupsysodt::report::kUsageError;
using zupsysodt::report::SetError;

int Fail(const std::string& message)
{
    zupsysodt::report::WriteText(stderr, "ZUPSysOdtReport: " + message + "\n");
    return kUsageError;
}

struct Options
{
    Format format = Format::Junit;
    std::string output;
    std::string suite;
    std::string log;
    double timeout = 0;
    zupsysodt::report::NoChecks noChecks = zupsysodt::report::NoChecks::Error;
    bool quiet = false;
    enum class Colour { Auto, Always, Never } colour = Colour::Auto;
    std::vector<std::string> command;
};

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

// Sets the option name to value; false when the value is not one it takes.
bool SetOption(const std::string& name, const std::string& value,
               Options* options, std::string* err)
{
    if (name == "--format") {
        if (!zupsysodt::report::FormatNamed(value, &options->format))
            return SetError(err, "unknown format '" + value + "' (" +
                                     zupsysodt::report::ListOfFormats() + ")");
    } else if (name == "--output") {
        if (value.empty())
            return SetError(err, "--output needs a file name");
        if (!options->output.empty())
            return SetError(err, "--output given twice ('" + options->output +
                                     "' and '" + value + "')");
        options->output = value;
    } else if (name == "--suite") {
        options->suite = value;
    } else if (name == "--timeout") {
        // Plain decimal seconds: no sign, blanks, exponent or hex.
        const std::size_t digits = value.find_first_not_of("0123456789.");
        const std::size_t point = value.find('.');
        char* end = nullptr;
        options->timeout = std::strtod(value.c_str(), &end);
        if (value.empty() || digits != std::string::npos || value == "." ||
            (point != std::string::npos &&
             value.find('.', point + 1) != std::string::npos) ||
            *end != '\0' || !std::isfinite(options->timeout) ||
            options->timeout <= 0)
            return SetError(
                err, "--timeout needs a number of seconds above 0, not '" +
                         value + "'");
    } else if (name == "--color") {
        if (value == "auto")
            options->colour = Options::Colour::Auto;
        else if (value == "always")
            options->colour = Options::Colour::Always;
        else if (value == "never")
            options->colour = Options::Colour::Never;
        else
            return SetError(err, "--color takes auto, always or never, not '" +
                                     value + "'");
    } else if (name == "--no-checks") {
        if (value == "error")
            options->noChecks = zupsysodt::report::NoChecks::Error;
        else if (value == "ignore")
            options->noChecks = zupsysodt::report::NoChecks::Ignore;
        else
            return SetError(err, "--no-checks takes error or ignore, not '" +
                                     value + "'");
    }
    return true;
}

bool TakesValue(const std::string& name)
{
    return name == "--format" || name == "--output" || name == "--suite" ||
           name == "--timeout" || name == "--no-checks" || name == "--color";
}

// Whether the options given go together.
bool CheckCombination(Options* options, bool haveLog, std::string* err)
{
    if (!options->command.empty() && haveLog)
        return SetError(err, "a log and a program to run cannot both be given");
    // "-" is standard output, as for other tools.
    if (options->output == "-") {
        if (!options->command.empty())
            return SetError(err,
                            "--output - cannot be given with a program: its "
                            "output goes to standard output");
        options->output.clear();
    }
    if (!options->command.empty() && options->output.empty())
        return SetError(err,
                        "running a program needs --output FILE (its output "
                        "goes to standard output)");
    if (options->command.empty() && options->timeout > 0)
        return SetError(err, "--timeout needs a program to run");
    return true;
}

bool ParseOptions(const std::vector<std::string>& arguments, Options* options,
                  std::string* err)
{
    bool haveLog = false;
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            options->command.assign(arguments.begin() +
                                        static_cast<std::ptrdiff_t>(i + 1),
                                    arguments.end());
            if (options->command.empty())
                return SetError(err, "-- needs a program to run");
            break;
        }
        const bool isOption =
            argument.size() > 2 && argument.compare(0, 2, "--") == 0;
        const std::size_t equals = argument.find('=');
        std::string name = argument;
        std::string value;
        if (isOption && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (isOption && TakesValue(name)) {
            if (i + 1 >= count)
                return SetError(err, name + " needs a value");
            value = arguments[++i];
        }
        if (TakesValue(name)) {
            if (!SetOption(name, value, options, err))
                return false;
        } else if (name == "--quiet" && equals == std::string::npos) {
            options->quiet = true;
        } else if (isOption || (argument.size() > 1 && argument[0] == '-')) {
            return SetError(err, "unknown option '" + argument + "'");
        } else if (haveLog) {
            return SetError(err, "more than one log given");
        } else {
            options->log = argument;
            haveLog = true;
        }
    }
    return CheckCombination(options, haveLog, err);
}

// Refuses an --output that would destroy what the run reads or runs.
bool CheckOutput(const zupsysodt::report::OutputPlan& plan,
                 const Options& options, int input, std::string* err)
{
    if (plan.kind != zupsysodt::report::OutputPlan::Kind::Replace)
        return true;
    const std::string output = "--output " + options.output;
    if (!options.command.empty()) {
        if (zupsysodt::report::SameFile(
                zupsysodt::report::ProgramFile(options.command[0]), plan.path))
            return SetError(err, output + " names the program to run");
        return true;
    }
    if (options.log.empty() || options.log == "-") {
        if (zupsysodt::report::SameFile(input, plan.path))
            return SetError(err, output + " names the log on standard input");
    } else if (zupsysodt::report::SameFile(options.log, plan.path)) {
        return SetError(err, output + " names the log itself");
    }
    return true;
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
    return zupsysodt::report::StreamSink(options.format, stdout);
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

// The summary on standard error, where the report went to a file: standard
// output is the program's, or nobody's.
void WriteSummary(const Options& options,
                  const zupsysodt::report::Converter& converter,
                  const zupsysodt::report::Verdict& verdict)
{
    if (options.quiet || options.output.empty())
        return;
    zupsysodt::report::SummaryInput summary;
    summary.suite = options.suite;
    summary.checks = converter.Checks();
    summary.groups = converter.Groups();
    summary.failures = converter.Failures();
    summary.errors = verdict.errors;
    summary.seconds = zupsysodt::report::SecondsSinceStart();
    summary.report = options.output;
    summary.failed = converter.FailedChecks();
    summary.colour = UseColour(options.colour, 2);
    zupsysodt::report::WriteText(stderr,
                                 zupsysodt::report::SummaryText(summary));
}

// How the reading or the run went, what it comes to, and when it ended
// (seconds since the start, or 0 for a log).
struct Outcome
{
    zupsysodt::report::RunResult result;
    zupsysodt::report::Verdict verdict;
    double ended = 0;
};

// Reads the log or runs the program into converter, and decides what the
// run comes to; its error cases are in the report.
Outcome ReadOrRun(const Options& options, int input,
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
        running ? zupsysodt::report::Run(options.command, options.timeout,
                                         events, UseColour(options.colour, 1))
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
    if (!ParseOptions(arguments, &options, &err)) {
        Fail(err);
        zupsysodt::report::WriteText(
            stderr, "Try 'ZUPSysOdtReport --help' for more information.\n");
        return kUsageError;
    }
    zupsysodt::report::UseBinaryStandardStreams();
    const bool running = !options.command.empty();
    int input = 0;
    if (!running && !OpenLog(options, inputOpen, &input, &err))
        return Fail(err);
    zupsysodt::report::OutputPlan plan;
    if (!options.output.empty()) {
        if (!zupsysodt::report::PlanOutput(options.output, &plan, &err) ||
            !CheckOutput(plan, options, input, &err))
            return Fail(err);
    }
    if (options.suite.empty())
        options.suite = running ? BaseName(options.command[0])
                        : FromStandardInput(options) ? "checks"
                                                     : BaseName(options.log);

    zupsysodt::report::Timing timing;
    timing.timed = running;
    timing.started = zupsysodt::report::WallClockAtStart();
    zupsysodt::report::Converter converter(options.format, options.suite,
                                           MakeSink(options, plan), timing);
    // The report exists from the start, saying the run is not over.
    converter.Checkpoint(zupsysodt::report::Converter::Publish::Now);
    if (!converter.Good(&err))
        return Fail(err);

    const Outcome outcome = ReadOrRun(options, input, converter);
    if (!running && !FromStandardInput(options))
        zupsysodt::report::CloseDescriptor(input);
    if (!converter.Finish(outcome.ended, &err))
        return Fail(err);

    ReportFailure(options, outcome.result);
    // The time-out bounds the whole run, the pass-through's end included.
    if (running && zupsysodt::report::DrainPassThrough(options.timeout))
        std::fprintf(
            stderr, "ZUPSysOdtReport: the time-out came before standard output "
                    "took all of the program's output; the rest was dropped\n");
    WriteSummary(options, converter, outcome.verdict);
    return outcome.verdict.exitCode;
}
