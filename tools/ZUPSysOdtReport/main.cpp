// ZUPSysOdtReport: a check program's result lines as a JUnit XML or TAP
// report. Its usage is usage.txt; its manual page ZUPSysOdtReport.1.in.
#include "Clock.h"
#include "Conversion.h"
#include "Files.h"
#include "ReportSink.h"
#include "Run.h"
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

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#  include <io.h>
#else
#  include <unistd.h>
#endif

namespace {

using report_tool::Format;
using report_tool::kUsage;
using report_tool::kUsageError;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "ZUPSysOdtReport: %s\n", message.c_str());
    return kUsageError;
}

struct Options
{
    Format format = Format::Junit;
    std::string output;
    std::string suite;
    std::string log;
    double timeout = 0;
    report_tool::NoChecks noChecks = report_tool::NoChecks::Error;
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
    return report_tool::TerminalShowsColour(fd);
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

// Returns an error message, or "" when the arguments are good.
std::string ParseOptions(const std::vector<std::string>& arguments,
                         Options& options)
{
    bool haveLog = false;
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            options.command.assign(arguments.begin() +
                                       static_cast<std::ptrdiff_t>(i + 1),
                                   arguments.end());
            if (options.command.empty())
                return "-- needs a program to run";
            break;
        }
        std::string value;
        std::string name = argument;
        const std::size_t equals = argument.find('=');
        const bool isOption =
            argument.size() > 2 && argument.compare(0, 2, "--") == 0;
        if (isOption && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        } else if (isOption && (name == "--format" || name == "--output" ||
                                name == "--suite" || name == "--timeout" ||
                                name == "--no-checks" || name == "--color")) {
            if (i + 1 >= count)
                return name + " needs a value";
            value = arguments[++i];
        }
        if (name == "--format") {
            if (value == "junit")
                options.format = Format::Junit;
            else if (value == "tap" || value == "tap13")
                options.format = Format::Tap13;
            else if (value == "tap14")
                options.format = Format::Tap14;
            else
                return "unknown format '" + value +
                       "' (junit, tap, tap13 or tap14)";
        } else if (name == "--output") {
            if (value.empty())
                return "--output needs a file name";
            if (!options.output.empty())
                return "--output given twice ('" + options.output + "' and '" +
                       value + "')";
            options.output = value;
        } else if (name == "--suite") {
            options.suite = value;
        } else if (name == "--timeout") {
            // Plain decimal seconds: no sign, blanks, exponent or hex.
            const std::size_t digits = value.find_first_not_of("0123456789.");
            const std::size_t point = value.find('.');
            char* end = nullptr;
            options.timeout = std::strtod(value.c_str(), &end);
            if (value.empty() || digits != std::string::npos || value == "." ||
                (point != std::string::npos &&
                 value.find('.', point + 1) != std::string::npos) ||
                *end != '\0' || !std::isfinite(options.timeout) ||
                options.timeout <= 0)
                return "--timeout needs a number of seconds above 0, not '" +
                       value + "'";
        } else if (name == "--quiet" && equals == std::string::npos) {
            options.quiet = true;
        } else if (name == "--color") {
            if (value == "auto")
                options.colour = Options::Colour::Auto;
            else if (value == "always")
                options.colour = Options::Colour::Always;
            else if (value == "never")
                options.colour = Options::Colour::Never;
            else
                return "--color takes auto, always or never, not '" + value +
                       "'";
        } else if (name == "--no-checks") {
            if (value == "error")
                options.noChecks = report_tool::NoChecks::Error;
            else if (value == "ignore")
                options.noChecks = report_tool::NoChecks::Ignore;
            else
                return "--no-checks takes error or ignore, not '" + value + "'";
        } else if (isOption || (argument.size() > 1 && argument[0] == '-')) {
            return "unknown option '" + argument + "'";
        } else if (haveLog) {
            return "more than one log given";
        } else {
            options.log = argument;
            haveLog = true;
        }
    }
    if (!options.command.empty() && haveLog)
        return "a log and a program to run cannot both be given";
    // "-" is standard output, as for other tools.
    if (options.output == "-") {
        if (!options.command.empty())
            return "--output - cannot be given with a program: its output "
                   "goes to standard output";
        options.output.clear();
    }
    if (!options.command.empty() && options.output.empty())
        return "running a program needs --output FILE (its output goes to "
               "standard output)";
    if (options.command.empty() && options.timeout > 0)
        return "--timeout needs a program to run";
    return "";
}

#if defined(_WIN32)
using FileInfo = struct _stat64;
bool StatPath(const std::string& path, FileInfo& info)
{
    return _wstat64(report_tool::Wide(path).c_str(), &info) == 0;
}
bool StatFd(int fd, FileInfo& info)
{
    return _fstat64(fd, &info) == 0;
}
bool Same(const FileInfo& a, const FileInfo& b)
{
    // Windows has no inode numbers to compare; file names are compared
    // instead, where both are known.
    (void)a;
    (void)b;
    return false;
}
bool IsDirectoryPath(const std::string& path)
{
    FileInfo info;
    return StatPath(path, info) && (info.st_mode & _S_IFDIR) != 0;
}
#else
using FileInfo = struct stat;
bool StatPath(const std::string& path, FileInfo& info)
{
    return stat(path.c_str(), &info) == 0;
}
bool StatFd(int fd, FileInfo& info)
{
    return fstat(fd, &info) == 0;
}
bool Same(const FileInfo& a, const FileInfo& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}
bool IsDirectoryPath(const std::string& path)
{
    FileInfo info;
    return StatPath(path, info) && S_ISDIR(info.st_mode);
}
#endif

// Whether two paths name one existing file.
bool SamePath(const std::string& a, const std::string& b)
{
#if defined(_WIN32)
    wchar_t fullA[_MAX_PATH];
    wchar_t fullB[_MAX_PATH];
    FileInfo info;
    return StatPath(b, info) &&
           _wfullpath(fullA, report_tool::Wide(a).c_str(), _MAX_PATH) !=
               nullptr &&
           _wfullpath(fullB, report_tool::Wide(b).c_str(), _MAX_PATH) !=
               nullptr &&
           _wcsicmp(fullA, fullB) == 0;
#else
    FileInfo infoA;
    FileInfo infoB;
    return StatPath(a, infoA) && StatPath(b, infoB) && Same(infoA, infoB);
#endif
}

// The file a program name runs: as given when it names a folder, else the
// first match on the PATH.
std::string ProgramFile(const std::string& program)
{
    if (program.find_first_of("/\\") != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
#if defined(_WIN32)
    const char separator = ';';
#else
    const char separator = ':';
#endif
    std::string folders = path == nullptr ? "" : path;
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(separator, start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + program;
        FileInfo info;
        if (StatPath(candidate, info))
            return candidate;
        start = end + 1;
    }
    return program;
}

// Refuses an --output that would destroy what the run reads or runs.
std::string CheckOutput(const report_tool::OutputPlan& plan,
                        const Options& options, int input)
{
    if (plan.kind == report_tool::OutputPlan::Kind::Refused)
        return plan.why;
    if (plan.kind != report_tool::OutputPlan::Kind::Replace)
        return "";
    if (!options.command.empty()) {
        if (SamePath(ProgramFile(options.command[0]), plan.path))
            return "--output " + options.output + " names the program to run";
        return "";
    }
    FileInfo log;
    FileInfo output;
    if (options.log.empty() || options.log == "-") {
        if (StatFd(input, log) && StatPath(plan.path, output) &&
            Same(log, output))
            return "--output " + options.output +
                   " names the log on standard input";
    } else if (SamePath(options.log, plan.path)) {
        return "--output " + options.output + " names the log itself";
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    const bool inputOpen = report_tool::PrepareProcess();
    const std::vector<std::string> arguments =
        report_tool::CommandLineArguments(argc, argv);
    // --help and --version win wherever they stand before "--".
    for (const std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--version") {
            std::puts(report_tool::kVersionLine);
            return 0;
        }
    }
    Options options;
    const std::string error = ParseOptions(arguments, options);
    if (!error.empty()) {
        std::fputs(kUsage, stderr);
        return Fail(error);
    }
#if defined(_WIN32)
    // Bytes pass through as they are; the report ends lines with "\n".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const bool running = !options.command.empty();

    int input = 0;
    const bool fromStandardInput = options.log.empty() || options.log == "-";
    if (!running && fromStandardInput && !inputOpen)
        return Fail("standard input is closed: give the log as a file, or "
                    "on standard input");
    if (!running && !fromStandardInput) {
        if (IsDirectoryPath(options.log))
            return Fail("cannot read " + options.log + ": it is a directory");
        // Not held up by a FIFO that has no writer yet: the reading waits
        // for one, and signals still end it.
        input = report_tool::OpenForReading(options.log);
        if (input < 0)
            return Fail("cannot read " + options.log + ": " +
                        std::strerror(errno));
    }

    report_tool::OutputPlan plan;
    if (!options.output.empty()) {
        plan = report_tool::PlanOutput(options.output);
        const std::string refused = CheckOutput(plan, options, input);
        if (!refused.empty())
            return Fail(refused);
    }
    if (options.suite.empty())
        options.suite = running             ? BaseName(options.command[0])
                        : fromStandardInput ? "checks"
                                            : BaseName(options.log);

    std::unique_ptr<report_tool::ReportSink> sink =
        !options.output.empty()           ? report_tool::PublishTo(plan)
        : options.format == Format::Junit ? report_tool::SpoolTo(stdout)
                                          : report_tool::StreamTo(stdout);
    report_tool::Timing timing;
    timing.timed = running;
    timing.started = report_tool::WallClockAtStart();
    report_tool::Converter converter(options.format, options.suite,
                                     std::move(sink), timing);
    // The report exists from the start, saying the run is not over.
    converter.Checkpoint(report_tool::Converter::Publish::Now);
    if (!converter.Error().empty())
        return Fail(converter.Error());

    report_tool::Events events;
    events.idle = [&](double) {
        converter.Checkpoint(report_tool::Converter::Publish::Now);
    };
    events.input = [&](const char* data, std::size_t size, double now) {
        converter.Feed(data, size, running ? now : 0);
    };
    report_tool::VerdictInput verdictInput;
    verdictInput.running = running;
    verdictInput.result =
        running ? report_tool::Run(options.command, options.timeout, events,
                                   UseColour(options.colour, 1))
                : report_tool::ReadLog(input, events);
    const double now = running ? report_tool::SecondsSinceStart() : 0;
    converter.EndInput(now);
    verdictInput.checks = converter.Checks();
    verdictInput.failures = converter.Failures();
    verdictInput.timeout = options.timeout;
    verdictInput.noChecks = options.noChecks;
    const report_tool::Verdict verdict =
        report_tool::DecideVerdict(verdictInput);
    for (const std::string& errorCase : verdict.errors)
        converter.AddError(errorCase, now);
    if (!running && !fromStandardInput) {
#if defined(_WIN32)
        _close(input);
#else
        close(input);
#endif
    }
    if (!converter.Finish(now))
        return Fail(converter.Error());

    const report_tool::RunResult& result = verdictInput.result;
    if (result.end.how == report_tool::ProgramEnd::How::NotStarted && running)
        Fail("cannot run " + options.command[0] + ": " + result.end.error);
    else if (!running &&
             result.stop.why == report_tool::StopReason::Why::Unreadable)
        Fail("cannot read " +
             (fromStandardInput ? std::string("standard input") : options.log));
    // The time-out bounds the whole run, the pass-through's end included.
    if (running && report_tool::DrainPassThrough(options.timeout))
        std::fprintf(
            stderr, "ZUPSysOdtReport: the time-out came before standard output "
                    "took all of the program's output; the rest was dropped\n");
    // A summary where the report went to a file: standard output is the
    // program's, or nobody's.
    if (!options.quiet && !options.output.empty()) {
        report_tool::SummaryInput summary;
        summary.suite = options.suite;
        summary.checks = converter.Checks();
        summary.groups = converter.Groups();
        summary.failures = converter.Failures();
        summary.errors = verdict.errors;
        summary.seconds = report_tool::SecondsSinceStart();
        summary.report = options.output;
        summary.failed = converter.FailedChecks();
        summary.colour = UseColour(options.colour, 2);
        std::fputs(report_tool::SummaryText(summary).c_str(), stderr);
    }
    return verdict.exitCode;
}
