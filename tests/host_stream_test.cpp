// What hosts do to their process and its stdout (POSIX): fork while other
// threads report, a wide-oriented stdout, a non-blocking stdout with a slow
// reader. Every result line must arrive whole and in order.
#include "support/ChildProcess.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::kVisible;
using zupsysodt_test::MoveFd;
using zupsysodt_test::SplitLines;

std::string Line(const std::string& message, const char* tag)
{
    const std::size_t tagLength = std::strlen(tag);
    return message + std::string(kVisible - tagLength - message.size(), '.') +
           tag + "\n";
}

std::string ReadAll(int fd)
{
    std::string text;
    char chunk[65536];
    ssize_t got;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 ||
           (got < 0 && errno == EINTR))
        if (got > 0)
            text.append(chunk, static_cast<std::size_t>(got));
    return text;
}

// Starts body in a forked child whose stdout is the write end of a pipe;
// returns the child and the read end.
pid_t Spawn(void (*body)(int), int argument, int* readEnd, bool nonBlocking)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    if (nonBlocking)
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        // A child that hangs ends by the alarm instead.
        alarm(20);
        close(fds[0]);
        MoveFd(fds[1], 1);
        body(argument);
        EndAtOnce(0);
    }
    close(fds[1]);
    *readEnd = fds[0];
    return child;
}

std::string HowItEnded(pid_t child)
{
    int status = 0;
    if (waitpid(child, &status, 0) != child)
        return "not waited for";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return "";
    if (WIFSIGNALED(status))
        return "ended by signal " + std::to_string(WTERMSIG(status));
    return "exit code " + std::to_string(WEXITSTATUS(status));
}

// --- fork ------------------------------------------------------------------

void PrintChildLine(int child)
{
    ZUPSysOdtEvaluateSuccessReturnedCode("child %d", child);
}

// Four threads report while the main thread forks; each child reports once.
// A child that inherited the module lock held by one of the threads would
// hang for ever.
TEST(Fork, ChildrenOfAReportingProcessReportTheirOwnLine)
{
    const int kChildren = 100;
    const int saved = dup(1);
    MoveFd(open("/dev/null", O_WRONLY), 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> reporters;
    for (int t = 0; t < 4; ++t)
        reporters.emplace_back([&stop, t] {
            for (long i = 0; !stop.load(); ++i)
                ZUPSysOdtEvaluateReturnCode(i % 7 != 0, "thread %d line %ld", t,
                                            i);
        });

    std::vector<pid_t> children;
    std::vector<int> outputs;
    for (int c = 0; c < kChildren; ++c) {
        int readEnd = -1;
        children.push_back(Spawn(PrintChildLine, c, &readEnd, false));
        outputs.push_back(readEnd);
    }
    std::string wrong;
    for (int c = 0; c < kChildren; ++c) {
        const std::string got = ReadAll(outputs[c]);
        close(outputs[c]);
        const std::string ending = HowItEnded(children[c]);
        if (!ending.empty() || got != Line("child " + std::to_string(c), kOk))
            wrong += "child " + std::to_string(c) + ": " + ending + " '" + got +
                     "'\n";
    }
    stop = true;
    for (std::thread& reporter : reporters)
        reporter.join();
    MoveFd(saved, 1);
    EXPECT_EQ(wrong, "");
}

// --- wide-oriented stdout ----------------------------------------------------

struct WideCase
{
    const char* locale;
    const char* message;
};

const WideCase kWideCases[] = {
    {"C", "plain ascii"},
    {"C", "gr\xc3\xb6\xc3\x9f"
          "e in UTF-8"},
    {"C.UTF-8", "plain ascii"},
    {"C.UTF-8", "gr\xc3\xb6\xc3\x9f"
                "e in UTF-8"},
};

const WideCase* currentWide;

// A host that printed wide text before its first check: the result lines
// and the empty line come out between its own lines, byte for byte.
TEST(WideStdout, LinesAndEmptyLinesArriveInOrder)
{
    for (const WideCase& wideCase : kWideCases) {
        SCOPED_TRACE(std::string(wideCase.locale) + ": " + wideCase.message);
        currentWide = &wideCase;
        const std::string got = ChildOutput([] {
            // A stream of its own: the test program's has printed narrow.
            stdout = fdopen(1, "w");
            if (std::setlocale(LC_ALL, currentWide->locale) == nullptr) {
                std::fputs("no such locale", stdout);
                EndAtOnce(0);
            }
            std::wprintf(L"host %d\n", 1);
            ZUPSysOdtEvaluateSuccessReturnedCode("%s", currentWide->message);
            ZUPSysOdtNewLine();
            std::wprintf(L"host %d\n", 2);
            ZUPSysOdtEvaluateFailureReturnedCode("%s", currentWide->message);
            ZUPSysOdtNewLine();
            ZUPSysOdtEvaluateSuccessReturnedCode("last");
            std::wprintf(L"host %d\n", 3);
            std::fflush(stdout);
            EndAtOnce(fwide(stdout, 0) > 0 ? 0 : 3);
        });
        const std::string message = wideCase.message;
        EXPECT_EQ(got, "host 1\n" + Line(message, kOk) + "\nhost 2\n" +
                           Line(message, kFailed) + "\n" + Line("last", kOk) +
                           "host 3\n");
    }
}

// Without a descriptor (a wide memory stream) the line goes through the wide
// interface: each byte the locale cannot convert becomes '?', so the line
// keeps its width; what converts comes out as characters.
TEST(WideStdout, MemoryStreamGetsConvertedLines)
{
    const std::string got = ChildOutput([] {
        std::FILE* const real = stdout;
        wchar_t* text = nullptr;
        std::size_t size = 0;
        std::FILE* const memory = open_wmemstream(&text, &size);
        stdout = memory;
        ZUPSysOdtEvaluateSuccessReturnedCode("gr\xc3\xb6\xc3\x9f"
                                             "e");
        ZUPSysOdtNewLine();
        std::setlocale(LC_ALL, "C.UTF-8");
        ZUPSysOdtEvaluateFailureReturnedCode("gr\xc3\xb6\xc3\x9f"
                                             "e");
        std::fclose(memory);
        stdout = real;
        // Characters outside ASCII as <U+XXXX>.
        for (std::size_t i = 0; i < size; ++i) {
            if (text[i] < 0x80)
                std::putchar(static_cast<char>(text[i]));
            else
                std::printf("<U+%04X>", static_cast<unsigned>(text[i]));
        }
        std::fflush(stdout);
        EndAtOnce(0);
    });
    const std::string inC = "gr????e" + std::string(78, '.') + kOk + "\n";
    const std::string inUtf8 =
        "gr<U+00F6><U+00DF>e" + std::string(74, '.') + kFailed + "\n";
    EXPECT_EQ(got, inC + "\n" + inUtf8);
}

// --- non-blocking stdout ----------------------------------------------------

enum class Reader {
    Sleeping, // reads nothing for a second, then everything
    Slow,     // reads a little at a time
};

struct NonBlockingCase
{
    const char* name;
    Reader reader;
    int hostBytes; // the host's own bytes pending in stdio before each check
    bool emptyLines;
    int lines;
};

const NonBlockingCase kNonBlockingCases[] = {
    {"sleeping reader", Reader::Sleeping, 0, false, 2000},
    {"sleeping reader, empty lines", Reader::Sleeping, 0, true, 2000},
    {"slow reader", Reader::Slow, 0, false, 3000},
    {"slow reader, host output pending", Reader::Slow, 4050, false, 600},
    {"slow reader, a little host output", Reader::Slow, 100, true, 2000},
};

const NonBlockingCase* currentNonBlocking;

void NonBlockingHost(int)
{
    const NonBlockingCase& host = *currentNonBlocking;
    const std::string hostLine(static_cast<std::size_t>(host.hostBytes), 'h');
    for (int i = 0; i < host.lines; ++i) {
        if (host.hostBytes > 0) {
            std::fwrite(hostLine.data(), 1, hostLine.size() - 1, stdout);
            std::fputc('\n', stdout);
        }
        if (host.emptyLines)
            ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "check %d", i);
    }
}

// The host's own bytes that stdio drops on EAGAIN are the host's; every
// result line arrives whole, in order, on a line of its own.
TEST(NonBlockingStdout, EveryResultLineArrivesWhole)
{
    std::signal(SIGPIPE, SIG_IGN);
    for (const NonBlockingCase& host : kNonBlockingCases) {
        SCOPED_TRACE(host.name);
        currentNonBlocking = &host;
        int readEnd = -1;
        const pid_t child = Spawn(NonBlockingHost, 0, &readEnd, true);
        ASSERT_GT(child, 0);
        std::string got;
        if (host.reader == Reader::Sleeping) {
            sleep(1);
            got = ReadAll(readEnd);
        } else {
            char chunk[1024];
            ssize_t n;
            while ((n = read(readEnd, chunk, sizeof chunk)) != 0) {
                if (n > 0)
                    got.append(chunk, static_cast<std::size_t>(n));
                usleep(50);
            }
        }
        close(readEnd);
        EXPECT_EQ(HowItEnded(child), "");

        int next = 0;
        std::string wrong;
        const std::string hostLine(
            static_cast<std::size_t>(host.hostBytes > 0 ? host.hostBytes - 1
                                                        : 0),
            'h');
        for (const std::string& line : SplitLines(got)) {
            if (line.empty() || (host.hostBytes > 0 && line == hostLine))
                continue;
            const std::string expected = Line("check " + std::to_string(next),
                                              next % 5 != 4 ? kOk : kFailed);
            if (line + "\n" != expected) {
                wrong =
                    "after " + std::to_string(next) + " lines: '" + line + "'";
                break;
            }
            ++next;
        }
        EXPECT_EQ(wrong, "");
        EXPECT_EQ(next, host.lines);
    }
}

} // namespace
