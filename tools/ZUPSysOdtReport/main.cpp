// ZUPSysOdtReport: a check program's result lines as a JUnit XML or TAP
// report. Its usage is usage.txt; its manual page ZUPSysOdtReport.1.in.
#include "Conversion.h"
#include "ReportSink.h"
#include "Run.h"
#include "ZUPSysOdtReportUsage.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

using report_tool::Converter;
using report_tool::Ending;
using report_tool::Format;
using report_tool::Outcome;
using report_tool::Stop;

constexpr int kUsageError = 2;
constexpr int kTimedOut = 124;

const char kUsage[] = ZUPSYSODTREPORT_USAGE;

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
    std::string timeoutText;
    std::vector<std::string> command;
};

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
std::string Parse(int argc, char** argv, Options& options)
{
    bool haveLog = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            options.command.assign(argv + i + 1, argv + argc);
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
                                name == "--suite" || name == "--timeout")) {
            if (i + 1 >= argc)
                return name + " needs a value";
            value = argv[++i];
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
            options.output = value;
        } else if (name == "--suite") {
            options.suite = value;
        } else if (name == "--timeout") {
            char* end = nullptr;
            options.timeout = std::strtod(value.c_str(), &end);
            if (value.empty() || *end != '\0' ||
                !std::isfinite(options.timeout) || options.timeout <= 0)
                return "--timeout needs a number of seconds above 0, not '" +
                       value + "'";
            options.timeoutText = value;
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
    if (!options.command.empty() && options.output.empty())
        return "running a program needs --output FILE (its output goes to "
               "standard output)";
    if (options.command.empty() && options.timeout > 0)
        return "--timeout needs a program to run";
    return "";
}

// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b)
{
#if defined(_WIN32)
    char fullA[_MAX_PATH];
    char fullB[_MAX_PATH];
    struct _stat64 info;
    return _stat64(b.c_str(), &info) == 0 &&
           _fullpath(fullA, a.c_str(), sizeof fullA) != nullptr &&
           _fullpath(fullB, b.c_str(), sizeof fullB) != nullptr &&
           _stricmp(fullA, fullB) == 0;
#else
    struct stat infoA;
    struct stat infoB;
    return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 &&
           infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
#endif
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string After(long checks)
{
    return " after " + std::to_string(checks) + " checks";
}

// The case of the tool's own for how the program ended, or "" when it
// ended well.
std::string EndingCase(const Ending& ending, long checks, long failures)
{
    char code[32];
    switch (ending.kind) {
    case Ending::Kind::Signal:
        return "ended by signal " + std::to_string(ending.code) + After(checks);
    case Ending::Kind::Exception:
        std::snprintf(code, sizeof code, "0x%08lX", ending.code);
        return std::string("ended by exception ") + code + After(checks);
    case Ending::Kind::NotStarted:
        return "could not be started: " + ending.error;
    case Ending::Kind::Exited:
        break;
    }
    if (ending.code == 0 || failures > 0)
        return "";
    return "ended with exit code " + std::to_string(ending.code) +
           After(checks) + ", none of them failed";
}

} // namespace

int main(int argc, char** argv)
{
    report_tool::CatchInterruptions();
    // --help and --version win wherever they stand before "--".
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 ||
            std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("ZUPSysOdtReport " ZUPSYSODTREPORT_VERSION);
            return 0;
        }
    }
    Options options;
    const std::string error = Parse(argc, argv, options);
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

    std::FILE* input = stdin;
    if (!running && !options.log.empty() && options.log != "-") {
        if (IsDirectory(options.log))
            return Fail("cannot read " + options.log + ": it is a directory");
        if (!options.output.empty() && SameFile(options.log, options.output))
            return Fail("--output " + options.output + " names the log itself");
        input = std::fopen(options.log.c_str(), "rb");
        if (input == nullptr)
            return Fail("cannot read " + options.log + ": " +
                        std::strerror(errno));
    }
    if (options.suite.empty())
        options.suite = running          ? BaseName(options.command[0])
                        : input == stdin ? "checks"
                                         : BaseName(options.log);

    std::unique_ptr<report_tool::ReportSink> sink =
        !options.output.empty() ? report_tool::PublishTo(options.output)
        : options.format == Format::Junit ? report_tool::SpoolTo(stdout)
                                          : report_tool::StreamTo(stdout);
    report_tool::Clock clock;
    if (running) {
        clock.timed = true;
        clock.started = std::time(nullptr);
    }
    Converter converter(options.format, options.suite, *sink, clock);
    // The report exists from the start, saying the run is not over.
    converter.Checkpoint(true);
    if (!sink->Error().empty())
        return Fail(sink->Error());

    report_tool::Watch watch;
    watch.timeout = options.timeout;
    watch.idle = [&](double) { converter.Checkpoint(true); };
    if (running) {
#if !defined(_WIN32)
        // A reader of the pass-through that goes away must not cost the
        // report: writes to it fail instead.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        watch.input = [&](const char* data, std::size_t size, double now) {
            std::fwrite(data, 1, size, stdout);
            std::fflush(stdout);
            converter.Feed(data, size, now);
        };
    } else {
        watch.input = [&](const char* data, std::size_t size, double) {
            converter.Feed(data, size);
        };
    }
    const Outcome outcome = running ? report_tool::Run(options.command, watch)
                                    : report_tool::ReadLog(input, watch);
    const double now = running ? report_tool::Elapsed() : 0;
    const long checks = converter.Checks();

    int code = 0;
    switch (outcome.stop.why) {
    case Stop::Why::Interrupted:
        converter.AddError("interrupted by signal " +
                               std::to_string(outcome.stop.signal) +
                               After(checks),
                           now);
        code = 128 + outcome.stop.signal;
        break;
    case Stop::Why::TimedOut:
        converter.AddError("timed out after " + options.timeoutText +
                               " s, after " + std::to_string(checks) +
                               " checks",
                           now);
        code = kTimedOut;
        break;
    case Stop::Why::Unreadable:
        converter.AddError(
            "the log could not be read to its end" + After(checks), now);
        Fail("cannot read " +
             (options.log.empty() ? "standard input" : options.log));
        code = kUsageError;
        break;
    case Stop::Why::OutputHeld:
        converter.AddError(
            "its output was still held open by another process " +
                std::to_string(
                    static_cast<int>(report_tool::kHeldOutputGrace)) +
                " s after the program ended; reading stopped" + After(checks),
            now);
        break;
    case Stop::Why::None:
        break;
    }
    if (running && outcome.stop.why != Stop::Why::Interrupted &&
        outcome.stop.why != Stop::Why::TimedOut) {
        const std::string ending =
            EndingCase(outcome.ending, checks, converter.Failures());
        if (!ending.empty())
            converter.AddError(ending, now);
        switch (outcome.ending.kind) {
        case Ending::Kind::Exited:
        case Ending::Kind::Exception:
            code = static_cast<int>(outcome.ending.code);
            break;
        case Ending::Kind::Signal:
            code = 128 + static_cast<int>(outcome.ending.code);
            break;
        case Ending::Kind::NotStarted:
            code = Fail("cannot run " + options.command[0] + ": " +
                        outcome.ending.error);
            break;
        }
    }
    if (input != stdin)
        std::fclose(input);
    converter.Finish(now);
    if (!sink->Error().empty())
        return Fail(sink->Error());
    // A failed check or a case of the tool's own fails the run, whatever
    // the program's exit code said.
    if (code == 0 && (converter.Failures() > 0 || converter.Errors() > 0))
        code = 1;
    return code;
}
