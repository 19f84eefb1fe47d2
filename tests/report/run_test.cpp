// The run path on every platform, in the manner of ninja's subprocess
// tests: a program started and its output read and passed through, its
// exit code, a time-out, a process tree that keeps the output open, an
// interruption (POSIX), a log that cannot be read, and each line of
// standard output and error reported with the check after it. The programs
// are line_writer and diagnostic_writer; only the commands differ by
// platform.
#include "Conversion.h"
#include "Files.h"
#include "Run.h"
#include "Sinks.h"

#include "support/OutputCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#else
#  include <fcntl.h>
#  include <unistd.h>
#endif

namespace {

using zupsysodt::report::Events;
using zupsysodt::report::ProgramEnd;
using zupsysodt::report::RunResult;
using zupsysodt::report::StopReason;
using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::Line;
using zupsysodt_test::Native;

// What the run handed on, and how often it was idle.
struct Seen
{
    std::string input;
    int idle = 0;
};

Events Into(Seen& seen, void (*onIdle)(int idle) = nullptr)
{
    Events events;
    events.input = [&seen](const char* data, std::size_t size, double) {
        seen.input.append(data, size);
    };
    events.idle = [&seen, onIdle](double) {
        if (onIdle != nullptr)
            onIdle(++seen.idle);
    };
    return events;
}

// line_writer's first lines: every fifth check fails, and an empty line
// comes before every third.
std::string WriterLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i) {
        if (i % 3 == 2)
            lines += "\n";
        lines += Line("line " + std::to_string(i), i % 5 != 4 ? kOk : kFailed);
    }
    return lines;
}

struct RunCase
{
    const char* what;
    std::vector<std::string> arguments; // line_writer's
    double timeout;
    int lines; // that the program writes first
    StopReason::Why why;
    ProgramEnd::How how;
    unsigned long code;
    bool cleansUp = false; // reports a check once asked to end
};

// What line_writer --clean-up reports once asked to end.
const std::string kCleanUpLine = Line("cleanup after SIGTERM", kOk);

TEST(Run, ProgramsEndAsTheyEnded)
{
    // As the tool does first: its signals caught, its streams open.
    zupsysodt::report::PrepareProcess();
    const RunCase cases[] = {
        {"a clean exit",
         {"3"},
         0,
         3,
         StopReason::Why::None,
         ProgramEnd::How::Exited,
         0},
        {"a failed check's exit code",
         {"6"},
         0,
         6,
         StopReason::Why::None,
         ProgramEnd::How::Exited,
         1},
        {"a time-out",
         {"2", "--hang"},
         0.5,
         2,
         StopReason::Why::TimedOut,
#if defined(_WIN32)
         ProgramEnd::How::Exited,
         1},
#else
         ProgramEnd::How::Signal,
         SIGTERM},
#endif
#if !defined(_WIN32)
        {"a time-out the program cleans up after",
         {"2", "--clean-up"},
         0.5,
         2,
         StopReason::Why::TimedOut,
         ProgramEnd::How::Exited,
         0,
         true},
#endif
        {"a process tree that keeps the output open",
         {"2", "--leave-holder"},
         0,
         2,
         StopReason::Why::OutputHeld,
         ProgramEnd::How::Exited,
         0},
        // After runs that were stopped: each run has a pass-through of its own.
        {"an exit code of its own",
         {"2", "--exit", "7"},
         0,
         2,
         StopReason::Why::None,
         ProgramEnd::How::Exited,
         7},
    };
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> command = {ZUPSYSODT_LINE_WRITER};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        Seen seen;
        zupsysodt_test::StdoutCapture passedThrough;
        // Bytes pass through as they are, as the tool has it.
        zupsysodt::report::UseBinaryStandardStreams();
        zupsysodt::report::ProgramRun run(false);
        const RunResult result = run.Run(command, c.timeout, Into(seen));
        // As the tool does once the run is over: the time-out, which counts
        // from the start, bounds it.
        run.Drain(c.timeout);
        const std::string shown = passedThrough.Finish();
        EXPECT_EQ(result.stop.why, c.why);
        EXPECT_EQ(result.end.how, c.how);
        EXPECT_EQ(result.end.code, c.code);
        // (On Windows the program writes its newlines in text mode.)
        EXPECT_EQ(seen.input, Native(WriterLines(c.lines) +
                                     (c.cleansUp ? kCleanUpLine : "")));
        // A reader that takes it gets all of it, also while a run stops.
        EXPECT_EQ(shown, seen.input) << "the pass-through";
    }
}

// A program that is not there, and a file that is there but is no program
// it can run (not executable on POSIX, not an image on Windows): the tool's
// status tells them apart, as timeout(1) and env(1) do.
TEST(Run, AProgramThatCannotStartSaysWhy)
{
    const std::string junk = testing::TempDir() + "junk.exe";
    std::FILE* const file = std::fopen(junk.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("MZ junk", file);
    std::fclose(file);
    const struct
    {
        std::string program;
        unsigned long status;
    } cases[] = {
        // A path, so that no folder of the caller's PATH (one it may not
        // search, which is EACCES, 126) has a say.
        {testing::TempDir() + "no-such-program-of-this-test", 127},
        {junk, 126}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        Seen seen;
        const RunResult result = zupsysodt::report::ProgramRun(false).Run(
            {c.program}, 0, Into(seen));
        EXPECT_EQ(result.end.how, ProgramEnd::How::NotStarted);
        EXPECT_EQ(result.end.code, c.status);
        EXPECT_FALSE(result.end.error.empty());
        EXPECT_EQ(seen.input, "");
    }
    std::remove(junk.c_str());
}

#if !defined(_WIN32)
// SIGTERM to the tool while the program runs: the run stops, says by what,
// and ends the program. A program that reports a check once asked to end
// has it in the report and in the pass-through.
TEST(Run, AnInterruptionStopsTheRun)
{
    zupsysodt::report::PrepareProcess();
    for (const bool cleansUp : {false, true}) {
        SCOPED_TRACE(cleansUp ? "it cleans up" : "it ends by the signal");
        Seen seen;
        zupsysodt_test::StdoutCapture passedThrough;
        zupsysodt::report::ProgramRun run(false);
        const RunResult result = run.Run(
            {ZUPSYSODT_LINE_WRITER, "2", cleansUp ? "--clean-up" : "--hang"}, 0,
            Into(seen, [](int idle) {
                if (idle == 1)
                    std::raise(SIGTERM);
            }));
        run.Drain(0);
        const std::string shown = passedThrough.Finish();
        EXPECT_EQ(result.stop.why, StopReason::Why::Interrupted);
        EXPECT_EQ(result.stop.signal, SIGTERM);
        EXPECT_EQ(result.end.how,
                  cleansUp ? ProgramEnd::How::Exited : ProgramEnd::How::Signal);
        EXPECT_EQ(seen.input, WriterLines(2) + (cleansUp ? kCleanUpLine : ""));
        EXPECT_EQ(shown, seen.input) << "the pass-through";
    }
}
#endif

#if !defined(_WIN32)
// A program that someone else reaps (here SIGCHLD ignored, which reaps
// every child at once) ended in a way nobody can learn: never exit code 0.
TEST(Run, AReapThatFailsIsNoCleanExit)
{
    zupsysodt::report::PrepareProcess();
    struct sigaction ignore
    {
    };
    struct sigaction saved
    {
    };
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &saved);
    Seen seen;
    zupsysodt_test::StdoutCapture passedThrough;
    zupsysodt::report::ProgramRun run(false);
    const RunResult result =
        run.Run({ZUPSYSODT_LINE_WRITER, "2", "--exit", "0"}, 0, Into(seen));
    run.Drain(0);
    passedThrough.Finish();
    sigaction(SIGCHLD, &saved, nullptr);
    EXPECT_EQ(result.end.how, ProgramEnd::How::Lost);
    EXPECT_NE(result.end.error.find("waitpid: No child processes"),
              std::string::npos)
        << result.end.error;
    EXPECT_EQ(seen.input, WriterLines(2));
}
#endif

// A log the tool cannot read (open for writing only) is said to be so.
TEST(ReadLog, AnUnreadableLogIsSaidToBeSo)
{
    const std::string path = testing::TempDir() + "unreadable.log";
#if defined(_WIN32)
    const int fd =
        _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
    ASSERT_GE(fd, 0);
    Seen seen;
    const RunResult result = zupsysodt::report::ReadLog(fd, Into(seen));
    EXPECT_EQ(result.stop.why, StopReason::Why::Unreadable);
#if defined(_WIN32)
    _close(fd);
#else
    close(fd);
#endif
    std::remove(path.c_str());
}

// The lines of TAP's comments before each point, by point; the comments
// after the last point are the last entry.
std::vector<std::vector<std::string>>
CommentsBeforeEachPoint(const std::string& tap)
{
    std::vector<std::vector<std::string>> points(1);
    std::istringstream lines(tap);
    bool yaml = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "  ---")
            yaml = true;
        else if (line == "  ...")
            yaml = false;
        else if (!yaml && line.compare(0, 2, "# ") == 0)
            points.back().push_back(line.substr(2));
        else if (!yaml && (line.compare(0, 3, "ok ") == 0 ||
                           line.compare(0, 7, "not ok ") == 0))
            points.emplace_back();
    }
    return points;
}

// What diagnostic_writer writes before check i in mode: the lines of that
// check's output, whichever stream each took.
std::vector<std::string> Diagnostics(const std::string& mode, int i)
{
    const std::string n = std::to_string(i);
    if (mode == "smoke")
        return {"connecting " + n, "refused " + n};
    if (mode == "burst")
        return {"a " + n, "b " + n, "c " + n, "d " + n};
    if (mode == "note")
        return {"note " + n};
    if (mode == "child")
        return {"child " + n};
    return {"buffered " + n, "error " + n};
}

// Threads that keep every core busy while they live, so that the program
// and the tool run apart, or in turns, as a loaded CI machine has them.
class BusyCores
{
  public:
    BusyCores()
    {
        const unsigned cores =
            std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed))
                    spins_.fetch_add(1, std::memory_order_relaxed);
            });
    }
    ~BusyCores()
    {
        stop_ = true;
        for (std::thread& thread : threads_)
            thread.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> spins_{0};
    std::vector<std::thread> threads_;
};

// A diagnostic written right before the check it explains, on standard
// output or error, by the program or a child of it, with no pause: every
// line is that check's output, in every run, while every core is busy.
// The program's two streams share one pipe, which keeps the order they
// were written in; two pipes, read as they became readable, put standard
// error's lines under a later check.
TEST(Run, EachLineGoesWithTheCheckAfterIt)
{
    zupsysodt::report::PrepareProcess();
#if defined(_WIN32)
    const int runs = 8; // each process starts slowly under Wine
#else
    const int runs = 40;
#endif
    const int checks = 12;
    BusyCores busy;
    for (const std::string mode :
         {"smoke", "burst", "note", "child", "buffered"}) {
        SCOPED_TRACE(mode);
        int right = 0;
        for (int run = 0; run < runs; ++run) {
            std::FILE* const tap = std::tmpfile();
            ASSERT_NE(tap, nullptr);
            {
                zupsysodt::report::Converter converter(
                    {zupsysodt::report::Format::Tap13, "s"},
                    zupsysodt::report::StreamSink(
                        zupsysodt::report::Format::Tap13, tap));
                Events events;
                events.input = [&](const char* data, std::size_t size, double) {
                    converter.Feed(data, size);
                };
                events.idle = [](double) {};
                zupsysodt_test::StdoutCapture passedThrough;
                zupsysodt::report::ProgramRun programRun(false, true);
                const RunResult result = programRun.Run(
                    {ZUPSYSODT_DIAGNOSTIC_WRITER, mode, std::to_string(checks)},
                    0, events);
                programRun.Drain(0);
                passedThrough.Finish();
                EXPECT_EQ(result.stop.why, StopReason::Why::None);
                EXPECT_EQ(result.end.code, 1u);
                converter.Finish();
            }
            std::rewind(tap);
            std::string text;
            char chunk[4096];
            for (std::size_t got;
                 (got = std::fread(chunk, 1, sizeof chunk, tap)) > 0;)
                text.append(chunk, got);
            std::fclose(tap);
            std::vector<std::vector<std::string>> seen =
                CommentsBeforeEachPoint(text);
            std::vector<std::vector<std::string>> want;
            for (int i = 0; i < checks; ++i)
                want.push_back(Diagnostics(mode, i));
            want.emplace_back(); // nothing after the last check
            // Which stream's line comes first within a check is stdio's
            // buffering; which check a line belongs to is not.
            for (std::vector<std::string>& lines : seen)
                std::sort(lines.begin(), lines.end());
            for (std::vector<std::string>& lines : want)
                std::sort(lines.begin(), lines.end());
            if (seen == want)
                ++right;
            else if (right == run)
                ADD_FAILURE() << "run " << run << " placed a line wrong:\n"
                              << text;
        }
        EXPECT_EQ(right, runs) << "runs that placed every line right";
    }
}

} // namespace
