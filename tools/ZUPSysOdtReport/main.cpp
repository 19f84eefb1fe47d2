// ZUPSysOdtReport: a check program's result lines as a JUnit XML or TAP
// report.
//
//   ZUPSysOdtReport [--format junit|tap|tap13] [--output FILE] [--suite NAME]
//   [LOG] ZUPSysOdtReport [--format junit|tap|tap13] --output FILE [--suite
//   NAME] -- PROGRAM [ARGS...]
//
// tap writes TAP version 14; tap13 the same stream as version 13, for
// harnesses that know no later version. Reading a log, the exit code is 0 when
// no line failed, 1 when one did and 2 for wrong usage or unreadable input.
// Running a program, it is the program's own.
#include "Conversion.h"
#include "Run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#endif

namespace {

using report_tool::Converter;
using report_tool::Ending;
using report_tool::Format;

constexpr int kUsageError = 2;

const char kUsage[] = "usage: ZUPSysOdtReport [--format junit|tap|tap13] "
                      "[--output FILE] [--suite NAME] [LOG]\n"
                      "       ZUPSysOdtReport [--format junit|tap|tap13] "
                      "--output FILE [--suite NAME] -- "
                      "PROGRAM [ARGS...]\n";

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
                                name == "--suite")) {
            if (i + 1 >= argc)
                return name + " needs a value";
            value = argv[++i];
        }
        if (name == "--format") {
            if (value == "junit")
                options.format = Format::Junit;
            else if (value == "tap")
                options.format = Format::Tap;
            else if (value == "tap13")
                options.format = Format::Tap13;
            else
                return "unknown format '" + value + "' (junit, tap or tap13)";
        } else if (name == "--output") {
            if (value.empty())
                return "--output needs a file name";
            options.output = value;
        } else if (name == "--suite") {
            options.suite = value;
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
    return "";
}

std::string EndingCase(const Ending& ending, long checks)
{
    const std::string after = " after " + std::to_string(checks) + " checks";
    char code[32];
    switch (ending.kind) {
    case Ending::Kind::Signal:
        return "ended by signal " + std::to_string(ending.code) + after;
    case Ending::Kind::Exception:
        std::snprintf(code, sizeof code, "0x%08lX", ending.code);
        return std::string("ended by exception ") + code + after;
    case Ending::Kind::NotStarted:
        return "could not be started: " + ending.error;
    case Ending::Kind::Exited:
        break;
    }
    return "ended with exit code " + std::to_string(ending.code) + after +
           ", none of them failed";
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 ||
                      std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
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

    std::FILE* input = stdin;
    if (options.command.empty() && !options.log.empty() && options.log != "-") {
        input = std::fopen(options.log.c_str(), "rb");
        if (input == nullptr)
            return Fail("cannot read " + options.log + ": " +
                        std::strerror(errno));
    }
    std::FILE* out = stdout;
    if (!options.output.empty()) {
        out = std::fopen(options.output.c_str(), "wb");
        if (out == nullptr)
            return Fail("cannot write " + options.output + ": " +
                        std::strerror(errno));
    }
    if (options.suite.empty())
        options.suite =
            options.command.empty()
                ? (input == stdin ? "checks" : BaseName(options.log))
                : BaseName(options.command[0]);

    Converter converter(options.format, options.suite, out);
    int code = 0;
    if (options.command.empty()) {
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, input)) > 0)
            converter.Feed(chunk, got);
        const bool unreadable = std::ferror(input) != 0;
        converter.Finish();
        if (input != stdin)
            std::fclose(input);
        if (unreadable)
            code = Fail("cannot read " +
                        (options.log.empty() ? "standard input" : options.log));
        else
            code = converter.Failures() > 0 ? 1 : 0;
    } else {
#if !defined(_WIN32)
        // A reader of the pass-through that goes away must not cost the
        // report: writes to it fail instead.
        std::signal(SIGPIPE, SIG_IGN);
#endif
        const Ending ending = report_tool::Run(
            options.command, [&](const char* data, std::size_t size) {
                std::fwrite(data, 1, size, stdout);
                std::fflush(stdout);
                converter.Feed(data, size);
            });
        const bool cleanExit = ending.kind == Ending::Kind::Exited &&
                               (ending.code == 0 || converter.Failures() > 0);
        if (!cleanExit)
            converter.AddFailure(EndingCase(ending, converter.Checks()));
        converter.Finish();
        switch (ending.kind) {
        case Ending::Kind::Exited:
        case Ending::Kind::Exception:
            code = static_cast<int>(ending.code);
            break;
        case Ending::Kind::Signal:
            code = 128 + static_cast<int>(ending.code);
            break;
        case Ending::Kind::NotStarted:
            code =
                Fail("cannot run " + options.command[0] + ": " + ending.error);
            break;
        }
    }

    bool written = std::fflush(out) == 0 && std::ferror(out) == 0;
    if (out != stdout)
        written = std::fclose(out) == 0 && written;
    if (!written)
        return Fail("cannot write " +
                    (options.output.empty() ? "the report" : options.output));
    return code;
}
