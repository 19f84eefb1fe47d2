// What hosts do to their process and its stdout (POSIX): fork while other
// threads report, a wide-oriented stdout; a slow, interrupted or
// non-blocking pipe, terminal or socket; checks inside flockfile; exit while
// threads report; a check from a signal handler, a siglongjmp out of one, a
// job in the background of its terminal. Every result line must arrive
// whole, once and in order, and no check may hang or spin.
#include "support/ChildProcess.h"
#include "support/HostStates.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// Rounds of the exit test: a torn line shows about once in a hundred.
#if !defined(ZUPSYSODT_EXIT_ROUNDS)
#  define ZUPSYSODT_EXIT_ROUNDS 400
#endif

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::FakeStacks;
using zupsysodt_test::kFailed;
using zupsysodt_test::kInterruptedWritesCounted;
using zupsysodt_test::kOk;
using zupsysodt_test::kThreadSanitizer;
using zupsysodt_test::kVisible;
using zupsysodt_test::Line;
using zupsysodt_test::MoveFd;
using zupsysodt_test::ReadAll;
using zupsysodt_test::SplitLines;

// The next of a run of pseudo-random numbers (xorshift), for moments that
// differ from one try to the next.
unsigned NextRandom(unsigned& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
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
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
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
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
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

// An empty line before anything else leaves stdout without an orientation,
// as result lines do, so the host's wide output that follows still goes out.
TEST(WideStdout, EmptyLineFirstLeavesTheOrientationToTheHost)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const std::string got = ChildOutput([] {
        stdout = fdopen(1, "w");
        ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateSuccessReturnedCode("first");
        std::wprintf(L"host %d\n", 1);
        std::fflush(stdout);
        EndAtOnce(fwide(stdout, 0) > 0 ? 0 : 3);
    });
    EXPECT_EQ(got, "\n" + Line("first", kOk) + "host 1\n");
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
    const std::string inC = Line("gr????e", kOk);
    std::string inUtf8 = Line("gr\xc3\xb6\xc3\x9f"
                              "e",
                              kFailed);
    inUtf8.replace(2, 4, "<U+00F6><U+00DF>");
    EXPECT_EQ(got, inC + "\n" + inUtf8);
}

// --- slow, interrupted and non-blocking stdout ------------------------------

enum class Channel {
    Pipe,
    Pty,    // a terminal in raw mode, as a full-screen program leaves it
    Socket, // a stream socket with a small send buffer
    // and a 1 ms send timeout (SO_SNDTIMEO): a host's own bound on a
    // stalled stdout, after which the kernel fails the write with EAGAIN
    TimedSocket,
};

enum class Reader {
    Sleeping, // reads nothing for a second, then everything
    Slow,     // reads a little at a time
};

struct HostStateCase
{
    const char* name;
    Channel channel;
    bool nonBlocking;
    bool signals; // a 1 ms timer whose handler was installed without SA_RESTART
    Reader reader;
    int hostBytes; // the host's own bytes pending in stdio before each check
    bool emptyLines;
    int lines;
};

const HostStateCase kHostStateCases[] = {
    {"non-blocking pipe, sleeping reader", Channel::Pipe, true, false,
     Reader::Sleeping, 0, false, 2000},
    {"non-blocking pipe, sleeping reader, empty lines", Channel::Pipe, true,
     false, Reader::Sleeping, 0, true, 2000},
    {"non-blocking pipe, slow reader", Channel::Pipe, true, false, Reader::Slow,
     0, false, 3000},
    {"non-blocking pipe, host output pending", Channel::Pipe, true, false,
     Reader::Slow, 4050, false, 600},
    {"non-blocking pipe, a little host output, empty lines", Channel::Pipe,
     true, false, Reader::Slow, 100, true, 2000},
    {"pipe, signals, host output pending", Channel::Pipe, false, true,
     Reader::Slow, 2, false, 3000},
    {"pipe, signals, empty lines", Channel::Pipe, false, true, Reader::Slow, 0,
     true, 2000},
    {"non-blocking terminal, host output pending", Channel::Pty, true, false,
     Reader::Slow, 3, false, 1500},
    {"non-blocking terminal, empty lines", Channel::Pty, true, false,
     Reader::Slow, 3, true, 1500},
    {"terminal, signals, host output pending", Channel::Pty, false, true,
     Reader::Slow, 3, true, 1500},
    {"non-blocking socket, host output pending", Channel::Socket, true, false,
     Reader::Slow, 4000, false, 400},
    {"non-blocking socket, empty lines", Channel::Socket, true, false,
     Reader::Sleeping, 0, true, 2000},
    {"socket with a send timeout, sleeping reader", Channel::TimedSocket, false,
     false, Reader::Sleeping, 0, true, 2000},
    {"socket with a send timeout, signals, host output pending",
     Channel::TimedSocket, false, true, Reader::Slow, 100, false, 1000},
};

const HostStateCase* currentHost;

// The host's own bytes hold no newline, so that every newline that arrives
// is the library's.
char HostByte(int index)
{
    return index % 2 == 0 ? 'h' : ';';
}

void Interrupted(int) {}

void HostStateHost(int)
{
    const HostStateCase& host = *currentHost;
    // A stream of its own, buffered as its descriptor asks (a terminal's
    // is line buffered).
    stdout = fdopen(1, "w");
    if (host.signals) {
        struct sigaction action
        {
        };
        action.sa_handler = Interrupted;
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, nullptr);
        sigevent event{};
        event.sigev_notify = SIGEV_SIGNAL;
        event.sigev_signo = SIGUSR1;
        timer_t timer;
        timer_create(CLOCK_MONOTONIC, &event, &timer);
        itimerspec every{{0, 1000000}, {0, 1000000}};
        timer_settime(timer, 0, &every, nullptr);
    }
    std::string hostText;
    for (int b = 0; b < host.hostBytes; ++b)
        hostText += HostByte(b);
    for (int i = 0; i < host.lines; ++i) {
        std::fwrite(hostText.data(), 1, hostText.size(), stdout);
        if (host.emptyLines)
            ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "check %d", i);
    }
}

// The child's stdout, and the end the test reads.
struct Channels
{
    int write = -1;
    int read = -1;
};

Channels Open(Channel channel)
{
    Channels ends;
    if (channel == Channel::Pipe) {
        int fds[2];
        if (pipe(fds) == 0)
            ends = {fds[1], fds[0]};
    } else if (channel == Channel::Socket || channel == Channel::TimedSocket) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            const int size = 4096;
            setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            const timeval bound{0, 1000};
            if (channel == Channel::TimedSocket)
                setsockopt(fds[1], SOL_SOCKET, SO_SNDTIMEO, &bound,
                           sizeof bound);
            ends = {fds[1], fds[0]};
        }
    } else {
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) {
            const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
            termios mode{};
            tcgetattr(terminal, &mode);
            cfmakeraw(&mode);
            tcsetattr(terminal, TCSANOW, &mode);
            ends = {terminal, master};
        }
    }
    return ends;
}

// Every result line arrives whole, once and in order, and every empty line
// with it; the host's own bytes that stdio drops are the host's.
TEST(HostStates, EveryLineArrivesWholeOnceAndInOrder)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    std::signal(SIGPIPE, SIG_IGN);
    for (const HostStateCase& host : kHostStateCases) {
        SCOPED_TRACE(host.name);
        currentHost = &host;
        const Channels ends = Open(host.channel);
        ASSERT_GE(ends.write, 0);
        if (host.nonBlocking)
            fcntl(ends.write, F_SETFL, fcntl(ends.write, F_GETFL) | O_NONBLOCK);
        std::fflush(stdout);
        const pid_t child = fork();
        if (child == 0) {
            alarm(60);
            close(ends.read);
            MoveFd(ends.write, 1);
            HostStateHost(0);
            std::fflush(stdout);
            EndAtOnce(0);
        }
        // A terminal's master reads EIO once the child has gone.
        close(ends.write);
        std::string got;
        if (host.reader == Reader::Sleeping)
            sleep(1);
        char chunk[1024];
        ssize_t n;
        while ((n = read(ends.read, chunk, sizeof chunk)) != 0) {
            if (n > 0)
                got.append(chunk, static_cast<std::size_t>(n));
            else if (errno != EINTR)
                break;
            if (host.reader == Reader::Slow)
                usleep(50);
        }
        close(ends.read);
        EXPECT_EQ(HowItEnded(child), "");

        std::vector<std::string> expected;
        for (int i = 0; i < host.lines; ++i) {
            if (host.emptyLines)
                expected.push_back("");
            const std::string line =
                Line("check " + std::to_string(i), i % 5 != 4 ? kOk : kFailed);
            expected.push_back(line.substr(0, line.size() - 1));
        }
        // What came, each piece without the host's bytes before it.
        std::vector<std::string> pieces;
        std::size_t start = 0;
        for (std::size_t end;
             (end = got.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::size_t from = start;
            while (from < end && (got[from] == 'h' || got[from] == ';'))
                ++from;
            pieces.push_back(got.substr(from, end - from));
        }
        EXPECT_EQ(got.find_first_not_of("h;", start), std::string::npos)
            << "after the last line: " << got.substr(start, 200);
        std::size_t same = 0;
        while (same < pieces.size() && same < expected.size() &&
               pieces[same] == expected[same])
            ++same;
        EXPECT_EQ(pieces.size(), expected.size());
        if (same < pieces.size())
            ADD_FAILURE() << "piece " << same << " of " << pieces.size()
                          << ": '" << pieces[same] << "'";
    }
}

// --- the host's own use of stdout's lock -------------------------------------

// One thread groups its output with a check under flockfile, as POSIX gives
// it for, while another reports alone; both take stdout's lock and the
// module's. A lock order the host can invert hangs here.
TEST(HostLock, ChecksInsideFlockfileDoNotDeadlock)
{
    const std::string got = ChildOutput([] {
        alarm(30);
        const int pipeEnd = dup(1);
        MoveFd(open("/dev/null", O_WRONLY), 1);
        std::thread grouping([] {
            for (int i = 0; i < 20000; ++i) {
                flockfile(stdout);
                std::printf("prefix: ");
                if (i % 3 == 0)
                    ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateSuccessReturnedCode("grouped %d", i);
                funlockfile(stdout);
            }
        });
        for (int i = 0; i < 20000; ++i) {
            ZUPSysOdtEvaluateFailureReturnedCode("alone %d", i);
            if (i % 3 == 0)
                ZUPSysOdtNewLine();
        }
        grouping.join();
        MoveFd(pipeEnd, 1);
        std::clearerr(stdout);
        ZUPSysOdtEvaluateSuccessReturnedCode("done");
        EndAtOnce(0);
    });
    EXPECT_EQ(got, Line("done", kOk));
}

// --- exit() while other threads report ----------------------------------------

void ReportUntilExit(int)
{
    stdout = fdopen(1, "w");
    for (int t = 0; t < 16; ++t)
        std::thread([t] {
            for (long i = 0;; ++i) {
                if (i % 11 == 0)
                    ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateReturnCode(i % 3 != 0, "t%d line %ld", t, i);
            }
        }).detach();
    usleep(20000);
    std::exit(0);
}

// The exit handlers run while the other threads still report: every line
// that arrives, up to the last, is whole.
TEST(Exit, LinesWrittenWhileTheProcessExitsAreWhole)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    for (int round = 0; round < ZUPSYSODT_EXIT_ROUNDS; ++round) {
        int readEnd = -1;
        const pid_t child = Spawn(ReportUntilExit, 0, &readEnd, false);
        ASSERT_GT(child, 0);
        const std::string got = ReadAll(readEnd);
        close(readEnd);
        EXPECT_EQ(HowItEnded(child), "");
        std::string wrong;
        for (const std::string& line : SplitLines(got)) {
            const bool whole =
                line.empty() ||
                (line.size() == kVisible && line[0] == 't' &&
                 (line.compare(kVisible - 6, 6, kOk) == 0 ||
                  line.compare(kVisible - 10, 10, kFailed) == 0));
            if (!whole)
                wrong += "'" + line + "'\n";
        }
        if (!got.empty() && got.back() != '\n')
            wrong += "no newline at the end\n";
        ASSERT_EQ(wrong, "") << "round " << round;
    }
}

sigjmp_buf workerOut;
std::atomic<bool> workerJumped{false};

void ExitAfterAWorkerJumped(int)
{
    stdout = fdopen(1, "w");
    struct sigaction action
    {
    };
    action.sa_handler = [](int) { siglongjmp(workerOut, 1); };
    sigaction(SIGUSR1, &action, nullptr);
    std::atomic<bool> started{false};
    std::thread worker([&started] {
        if (sigsetjmp(workerOut, 1) == 0) {
            started = true;
            for (long i = 0;; ++i)
                ZUPSysOdtEvaluateReturnCode(true, "worker %ld", i);
        }
        workerJumped = true;
        pause();
    });
    while (!started.load())
        usleep(1000);
    usleep(10000);
    pthread_kill(worker.native_handle(), SIGUSR1);
    while (!workerJumped.load())
        usleep(1000);
    // Another thread's check would wait for ever here, as stdio's own
    // calls would.
    std::exit(0);
}

// A worker thread jumps out of its check (siglongjmp), wherever it was in
// it, keeping the locks it held, and the main thread exits: exit must not
// wait for those for ever, as glibc's own exit does not. The worker's lines
// before are whole.
TEST(Exit, ExitAfterAWorkerJumpedOutOfACheck)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    if (kThreadSanitizer)
        GTEST_SKIP() << "ThreadSanitizer's exit waits for the kept stdout lock";
    for (int round = 0; round < 3; ++round) {
        int readEnd = -1;
        const pid_t child = Spawn(ExitAfterAWorkerJumped, 0, &readEnd, false);
        ASSERT_GT(child, 0);
        const std::string got = ReadAll(readEnd);
        close(readEnd);
        ASSERT_EQ(HowItEnded(child), "") << "round " << round;
        for (const std::string& line : SplitLines(got))
            ASSERT_TRUE(line.size() == kVisible &&
                        line.compare(kVisible - 6, 6, kOk) == 0)
                << "'" << line << "'";
    }
}

// Fills the pipe on fd to its last byte, and leaves it as it was blocking.
void FillPipe(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, "f", 1) > 0) {
    }
    fcntl(fd, F_SETFL, flags);
}

// A host process whose stdout is a pipe full to its last byte, and which
// tells the test on a second pipe (told, its write end) when it is done:
// body runs in it. The test reads the full pipe only once told.
struct FullPipeHost
{
    pid_t pid = -1;
    int full = -1; // the read end of the host's stdout
    int told = -1; // the read end of what it tells
};

FullPipeHost StartOnAFullPipe(void (*body)(int told))
{
    int full[2];
    int told[2];
    FullPipeHost host;
    if (pipe(full) != 0 || pipe(told) != 0)
        return host;
    std::fflush(stdout);
    host.pid = fork();
    if (host.pid == 0) {
        alarm(20);
        close(full[0]);
        close(told[0]);
        MoveFd(full[1], 1);
        FillPipe(1);
        body(told[1]);
        EndAtOnce(0);
    }
    close(full[1]);
    close(told[1]);
    host.full = full[0];
    host.told = told[0];
    return host;
}

// --- fork while a check waits for stdout --------------------------------------

// A thread's check is blocked on a full pipe whose reader waits; the main
// thread forks, and the child prints and reports to a stdout of its own.
// Neither may wait for the blocked check, and the child's output must all
// arrive, also where the blocked check took the host's text that stdio held
// before it (which the child must not see, nor seek past): the test reads
// the full pipe only once both have told it they are done.
bool hostTextBefore = false;

TEST(Fork, ForkDoesNotWaitForACheckBlockedOnStdout)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    for (const bool text : {false, true}) {
        SCOPED_TRACE(text ? "host text before the check" : "nothing before it");
        hostTextBefore = text;
        const FullPipeHost host = StartOnAFullPipe([](int told) {
            stdout = fdopen(1, "w");
            std::thread([] {
                if (hostTextBefore)
                    std::printf("host text\n");
                ZUPSysOdtEvaluateSuccessReturnedCode("blocked");
            }).detach();
            usleep(100000);
            const pid_t child = fork();
            if (child == 0) {
                MoveFd(told, 1);
                std::printf("child text\n");
                ZUPSysOdtEvaluateSuccessReturnedCode("child");
                EndAtOnce(0);
            }
            waitpid(child, nullptr, 0);
            const char done[] = "parent\n";
            if (write(told, done, sizeof done - 1) < 0)
                EndAtOnce(2);
            close(told);
            pause();
        });
        ASSERT_GT(host.pid, 0);
        const std::string got = ReadAll(host.told);
        close(host.told);
        // Now let the blocked check through, and end the host.
        kill(host.pid, SIGTERM);
        ReadAll(host.full);
        close(host.full);
        waitpid(host.pid, nullptr, 0);
        EXPECT_EQ(got, "child text\n" + Line("child", kOk) + "parent\n");
    }
}

// --- another writer on the pipe ------------------------------------------------

// The host holds about 4 KB in stdio before each check while another thread
// writes to the same pipe: a result line never shares a write larger than
// PIPE_BUF, which a pipe takes whole, so the other writer's bytes never land
// inside one.
TEST(OtherWriter, NoBytesLandInsideALine)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const int kLines = 600;
    int readEnd = -1;
    const pid_t child = Spawn(
        [](int lines) {
            stdout = fdopen(1, "w");
            std::atomic<bool> stop{false};
            std::thread other([&stop] {
                const std::string bytes(64, 'o');
                while (!stop.load())
                    if (write(1, bytes.data(), bytes.size()) < 0)
                        return;
            });
            const std::string host(4050, 'h');
            for (int i = 0; i < lines; ++i) {
                std::fwrite(host.data(), 1, host.size(), stdout);
                ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "check %d", i);
            }
            stop = true;
            other.join();
        },
        kLines, &readEnd, false);
    ASSERT_GT(child, 0);
    std::string got;
    char chunk[512];
    ssize_t n;
    while ((n = read(readEnd, chunk, sizeof chunk)) != 0) {
        if (n > 0)
            got.append(chunk, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
        usleep(20);
    }
    close(readEnd);
    EXPECT_EQ(HowItEnded(child), "");
    int torn = 0;
    int whole = 0;
    for (const std::string& piece : SplitLines(got)) {
        const std::size_t from = piece.find_first_not_of("ho");
        if (from == std::string::npos)
            continue;
        const std::string line = piece.substr(from) + "\n";
        if (line == Line("check " + std::to_string(whole),
                         whole % 5 != 4 ? kOk : kFailed))
            ++whole;
        else
            ++torn;
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(whole, kLines);
}

// --- pthread_cancel in a check --------------------------------------------------

// A thread blocked in a check on a full pipe is cancelled (deferred, the
// default): the host's text that stdio held before the check is not lost,
// as stdio keeps what its own write did not take.
TEST(Cancel, HostTextSurvivesACancelledCheck)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const FullPipeHost host = StartOnAFullPipe([](int told) {
        stdout = fdopen(1, "w");
        std::printf("host text");
        pthread_t checking;
        pthread_create(
            &checking, nullptr,
            [](void*) -> void* {
                ZUPSysOdtEvaluateSuccessReturnedCode("cancelled");
                return nullptr;
            },
            nullptr);
        usleep(100000);
        pthread_cancel(checking);
        void* ended = nullptr;
        pthread_join(checking, &ended);
        const char done = ended == PTHREAD_CANCELED ? 'c' : 'r';
        if (write(told, &done, 1) != 1)
            EndAtOnce(2);
        std::printf(", and after\n");
        std::exit(0);
    });
    ASSERT_GT(host.pid, 0);
    char done = 0;
    ASSERT_EQ(read(host.told, &done, 1), 1);
    close(host.told);
    const std::string got = ReadAll(host.full);
    close(host.full);
    EXPECT_EQ(HowItEnded(host.pid), "");
    EXPECT_EQ(done, 'c') << "the check returned instead";
    const std::size_t end = got.find_first_not_of('f');
    EXPECT_EQ(end == std::string::npos ? "" : got.substr(end),
              "host text, and after\n");
}

// --- an unbuffered stdout on a full pipe --------------------------------------

struct UnbufferedCase
{
    const char* name;
    bool nonBlocking; // the empty line meets EAGAIN
    bool signal;      // or EINTR, from a handler without SA_RESTART
};

const UnbufferedCase kUnbufferedCases[] = {
    {"non-blocking pipe", true, false},
    {"pipe, a signal while it waits", false, true},
};

const UnbufferedCase* currentUnbuffered;

// glibc's unbuffered stream has a buffer of one byte, which it writes at
// once and drops on EAGAIN or EINTR: the library writes the empty line
// itself, waiting as for a result line.
TEST(Unbuffered, EmptyLineOnAFullPipeArrives)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    for (const UnbufferedCase& unbuffered : kUnbufferedCases) {
        SCOPED_TRACE(unbuffered.name);
        currentUnbuffered = &unbuffered;
        int readEnd = -1;
        const pid_t child = Spawn(
            [](int) {
                stdout = fdopen(1, "w");
                std::setvbuf(stdout, nullptr, _IONBF, 0);
                FillPipe(1);
                if (currentUnbuffered->nonBlocking)
                    fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
                if (currentUnbuffered->signal) {
                    struct sigaction action
                    {
                    };
                    action.sa_handler = Interrupted;
                    sigaction(SIGALRM, &action, nullptr);
                    ualarm(50000, 0);
                }
                ZUPSysOdtNewLine();
                ZUPSysOdtEvaluateSuccessReturnedCode("after");
                EndAtOnce(std::ferror(stdout) ? 3 : 0);
            },
            0, &readEnd, false);
        ASSERT_GT(child, 0);
        usleep(200000);
        const std::string got = ReadAll(readEnd);
        close(readEnd);
        EXPECT_EQ(HowItEnded(child), "");
        const std::size_t end = got.find_first_not_of('f');
        EXPECT_EQ(end == std::string::npos ? "" : got.substr(end),
                  "\n" + Line("after", kOk));
    }
}

// --- a file the host seeks in ---------------------------------------------------

// What the host sees of a stdout that is a file, with checks written by the
// library and by stdio alone (the control): the same bytes and the same
// positions.
struct FileCase
{
    const char* name;
    const char* mode;
    void (*host)(void (*check)(const char*), std::string& seen);
};

void LibraryCheck(const char* message)
{
    ZUPSysOdtEvaluateSuccessReturnedCode("%s", message);
}

void StdioCheck(const char* message)
{
    const std::string line = Line(message, kOk);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void Tell(std::string& seen)
{
    seen += std::to_string(std::ftell(stdout)) + " ";
}

const FileCase kFileCases[] = {
    {"rewound, host text pending", "w",
     [](void (*check)(const char*), std::string& seen) {
         check("first");
         std::rewind(stdout);
         std::printf("head ");
         check("second");
         Tell(seen);
         std::fseek(stdout, 0, SEEK_CUR);
         std::printf("tail\n");
         Tell(seen);
     }},
    {"rewound, nothing pending", "w",
     [](void (*check)(const char*), std::string& seen) {
         check("first");
         check("second");
         std::rewind(stdout);
         check("third");
         Tell(seen);
         std::printf("host\n");
         Tell(seen);
     }},
    {"read back and repositioned", "w+",
     [](void (*check)(const char*), std::string& seen) {
         check("first");
         check("second");
         std::rewind(stdout);
         char head[10];
         seen += std::to_string(std::fread(head, 1, sizeof head, stdout)) + " ";
         std::fseek(stdout, 30, SEEK_SET);
         check("third");
         Tell(seen);
         std::fseek(stdout, 0, SEEK_END);
         std::printf("end\n");
         Tell(seen);
     }},
};

const FileCase* currentFile;
void (*currentCheck)(const char*);

// The file's bytes, then what the host saw.
std::string RunOnFile(const FileCase& file, void (*check)(const char*))
{
    const std::string path = testing::TempDir() + "host_file.txt";
    currentFile = &file;
    currentCheck = check;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(20);
        if (std::freopen(path.c_str(), currentFile->mode, stdout) == nullptr)
            EndAtOnce(2);
        std::string seen;
        currentFile->host(currentCheck, seen);
        std::fclose(stdout);
        std::FILE* const note = std::fopen((path + ".seen").c_str(), "w");
        std::fputs(seen.c_str(), note);
        std::fclose(note);
        EndAtOnce(0);
    }
    const std::string ending = HowItEnded(child);
    const auto read = [](const std::string& name) {
        const int fd = open(name.c_str(), O_RDONLY);
        const std::string text = fd < 0 ? "<missing>" : ReadAll(fd);
        close(fd);
        return text;
    };
    return ending + read(path) + "| seen: " + read(path + ".seen");
}

TEST(HostFile, PositionsAndBytesAreStdios)
{
    for (const FileCase& file : kFileCases) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(RunOnFile(file, LibraryCheck), RunOnFile(file, StdioCheck));
    }
}

// --- checks from a signal handler, and a siglongjmp out of one ---------------

// Under ThreadSanitizer a handler installed with SA_RESTART never runs
// while a write waits, and stdio sees EINTR, and drops its buffer, before
// its handler runs. There the control and such handlers are left out.
constexpr bool kHandlersDeferred = kThreadSanitizer;

// A check as the library reports it, and as stdio alone would (the control):
// stdout's lock, the line, a flush, as a host's own line goes.
struct Checker
{
    const char* name;
    void (*check)(bool passed, const char* message);
    bool (*anyFailed)();
};

bool controlFailed = false;

const Checker kCheckers[] = {
    {"library",
     [](bool passed, const char* message) {
         ZUPSysOdtEvaluateReturnCode(passed, "%s", message);
     },
     [] { return ZUPSysOdtEvaluateFinalReturnCode() != 0; }},
    {"stdio",
     [](bool passed, const char* message) {
         controlFailed = controlFailed || !passed;
         const std::string line = Line(message, passed ? kOk : kFailed);
         flockfile(stdout);
         std::fwrite(line.data(), 1, line.size(), stdout);
         std::fflush(stdout);
         funlockfile(stdout);
     },
     [] { return controlFailed; }},
};

const Checker* currentChecker;

// Returns once the host's only thread is in a write to stdout, or after
// 10 s; after 100 ms where the system does not show it (a ptrace policy
// that hides /proc/PID/syscall from the test).
void WaitUntilBlockedInWrite(pid_t host)
{
    const std::string path = "/proc/" + std::to_string(host) + "/syscall";
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        if (std::FILE* const file = std::fopen(path.c_str(), "r")) {
            char call[32] = {};
            if (std::fgets(call, sizeof call, file) != nullptr)
                text = call;
            std::fclose(file);
        }
        if (text.empty()) {
            usleep(100000);
            return;
        }
        // "number fd ...": a write to stdout.
        char* rest = nullptr;
        const long number = std::strtol(text.c_str(), &rest, 10);
        if (rest != text.c_str() &&
            (number == SYS_write || number == SYS_writev) &&
            std::strtol(rest, nullptr, 16) == 1)
            return;
        usleep(1000);
    }
}

// Sends the host the signal once it has said it is ready and waits in its
// write, and reads the full pipe once it has said what it did then. Gives
// that word, how the host ended, and what reached the pipe after the bytes
// that filled it.
std::string InterruptInItsWrite(const FullPipeHost& host, int signal)
{
    char said[2] = {};
    if (read(host.told, &said[0], 1) != 1)
        return "never ready";
    WaitUntilBlockedInWrite(host.pid);
    kill(host.pid, signal);
    if (read(host.told, &said[0], 1) != 1)
        said[0] = '-';
    close(host.told);
    const std::string got = ReadAll(host.full);
    close(host.full);
    const std::size_t end = got.find_first_not_of('f');
    return std::string(said) + ", " + HowItEnded(host.pid) + ": " +
           (end == std::string::npos ? "" : got.substr(end));
}

struct HandlerCase
{
    const char* name;
    int flags;  // of the SIGTERM handler
    bool exits; // the handler ends the process with _exit(3), else returns
};

const HandlerCase kHandlerCases[] = {
    {"SA_RESTART, the handler ends the process", SA_RESTART, true},
    {"no SA_RESTART, the handler returns", 0, false},
};

const HandlerCase* currentHandler;
int toldOfHandler = -1;

// Tells the test first, which reads the full pipe only then: a signal that
// comes as the write completes finds the line written, which neither stdio
// nor the library can know before the write returns.
void ReportTermination(int)
{
    if (write(toldOfHandler, "h", 1) != 1)
        EndAtOnce(2);
    currentChecker->check(false, "terminated");
    if (currentHandler->exits)
        EndAtOnce(3);
}

// A check waits on a full pipe when SIGTERM comes, and its handler reports
// a check (as a program that a time-out ends reports the run cut short).
// The handler's check must not wait for the lock the interrupted one holds:
// both lines arrive whole, once, the interrupted one first, as with stdio,
// whose lock is recursive.
TEST(Signals, ACheckFromAHandlerDoesNotWaitForTheCheckItInterrupted)
{
    for (const HandlerCase& handler : kHandlerCases) {
        std::string first;
        if (kHandlersDeferred && (handler.flags & SA_RESTART) != 0)
            continue;
        for (const Checker& checker : kCheckers) {
            if (kHandlersDeferred && &checker != kCheckers)
                continue;
            SCOPED_TRACE(std::string(handler.name) + ", " + checker.name);
            currentHandler = &handler;
            currentChecker = &checker;
            const FullPipeHost host = StartOnAFullPipe([](int told) {
                stdout = fdopen(1, "w");
                struct sigaction action
                {
                };
                action.sa_handler = ReportTermination;
                action.sa_flags = currentHandler->flags;
                sigaction(SIGTERM, &action, nullptr);
                toldOfHandler = told;
                if (write(told, "r", 1) != 1)
                    EndAtOnce(2);
                currentChecker->check(true, "blocked");
                currentChecker->check(true, "after");
                EndAtOnce(currentChecker->anyFailed() ? 4 : 5);
            });
            ASSERT_GT(host.pid, 0);
            const std::string got = InterruptInItsWrite(host, SIGTERM);
            std::string expected =
                handler.exits ? "h, exit code 3: " : "h, exit code 4: ";
            expected += Line("blocked", kOk) + Line("terminated", kFailed);
            if (!handler.exits)
                expected += Line("after", kOk);
            EXPECT_EQ(got, expected);
            if (first.empty())
                first = got;
            else
                EXPECT_EQ(got, first) << "unlike the library";
        }
    }
}

sigjmp_buf timedOut;

// The classic time-out around a check: SIGALRM jumps out of a check that
// waits on a full pipe, and the host goes on to its next check, which must
// not wait for ever for the lock the abandoned one holds. The abandoned
// line goes out whole before the next, as stdio's abandoned flush does, and
// the final return code counts both.
TEST(Signals, TheCheckAfterASiglongjmpOutOfACheckGoesOn)
{
    std::string first;
    for (const Checker& checker : kCheckers) {
        if (kHandlersDeferred && &checker != kCheckers)
            continue;
        SCOPED_TRACE(checker.name);
        currentChecker = &checker;
        const FullPipeHost host = StartOnAFullPipe([](int told) {
            stdout = fdopen(1, "w");
            struct sigaction action
            {
            };
            action.sa_handler = [](int) { siglongjmp(timedOut, 1); };
            sigaction(SIGUSR1, &action, nullptr);
            if (write(told, "r", 1) != 1)
                EndAtOnce(2);
            if (sigsetjmp(timedOut, 1) == 0)
                currentChecker->check(false, "timed out");
            if (write(told, "j", 1) != 1)
                EndAtOnce(2);
            currentChecker->check(true, "next");
            EndAtOnce(currentChecker->anyFailed() ? 4 : 5);
        });
        ASSERT_GT(host.pid, 0);
        const std::string got = InterruptInItsWrite(host, SIGUSR1);
        EXPECT_EQ(got, "j, exit code 4: " + Line("timed out", kFailed) +
                           Line("next", kOk));
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << "unlike the library";
    }
}

// --- a signal at any moment of a check ------------------------------------------

// One round of checks with SIGUSR1 sent to the checking thread at random
// moments (pthread_kill after a random spin), so that it lands anywhere in
// a check: taking the locks, formatting, writing, giving them back.
struct RandomSignalCase
{
    const char* name;
    bool secondThread; // another thread checks beside it
    bool jump;         // the handler siglongjmps out, else it checks
};

const RandomSignalCase* randomCase;
// Checks of a round: a signal lands in a window of a few instructions
// about once in tens of thousands.
#if !defined(ZUPSYSODT_RANDOM_CHECKS)
#  define ZUPSYSODT_RANDOM_CHECKS 200000
#endif
constexpr long kRandomChecks = ZUPSYSODT_RANDOM_CHECKS;
volatile std::sig_atomic_t handlerChecks = 0;
sigjmp_buf outOfCheck;

void CheckOrJump(int)
{
    if (randomCase->jump)
        siglongjmp(outOfCheck, 1);
    ZUPSysOdtEvaluateReturnCode(true, "handler %d", int(handlerChecks));
    handlerChecks = handlerChecks + 1;
}

// One check that the handler may jump out of: the jump's target is set
// with the signal blocked, and the jump comes back with it blocked again.
void CheckOnce(long i, const sigset_t& usr1)
{
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    if (sigsetjmp(outOfCheck, 1) == 0) {
        pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
        ZUPSysOdtEvaluateReturnCode(true, "main %ld", i);
    }
}

void CheckUnderRandomSignals(int)
{
    stdout = fdopen(1, "w");
    struct sigaction action
    {
    };
    action.sa_handler = CheckOrJump;
    sigaction(SIGUSR1, &action, nullptr);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    std::atomic<bool> done{false};
    const pthread_t checker = pthread_self();
    std::thread signaller([&] {
        unsigned state = 2463534242u;
        while (!done.load()) {
            NextRandom(state);
            for (volatile unsigned spin = state % 20000; spin > 0; --spin) {
            }
            pthread_kill(checker, SIGUSR1);
        }
    });
    std::thread other;
    if (randomCase->secondThread)
        other = std::thread([] {
            sigset_t blocked;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGUSR1);
            pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
            for (long i = 0; i < kRandomChecks; ++i)
                ZUPSysOdtEvaluateReturnCode(true, "other %ld", i);
        });
    for (long i = 0; i < kRandomChecks; ++i)
        CheckOnce(i, usr1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    done = true;
    signaller.join();
    if (other.joinable())
        other.join();
    ZUPSysOdtEvaluateReturnCode(true, "handled %d", int(handlerChecks));
    std::exit(0);
}

// What is wrong with the lines of a round: each whole, each of a thread in
// its order, none lost (a siglongjmp out of a check may lose its own), and
// none twice. After a siglongjmp, or where the library cannot tell what an
// interrupted write sent (kInterruptedWritesCounted), a line may come again
// right as its write's system call returns, before its thread's next line
// (handlers' lines, which signals may pile up, in between).
std::string WrongLines(const std::string& got, bool jumps)
{
    std::string wrong;
    struct Seen
    {
        long next = 0;  // the number its next new line must have
        long last = -1; // the latest one
    };
    Seen main, other, handler;
    long handled = -1;
    for (const std::string& line : SplitLines(got)) {
        const std::size_t dots = line.find("..");
        const std::string name = line.substr(0, dots);
        const std::size_t blank = name.find(' ');
        const std::string who = name.substr(0, blank);
        const long number = blank == std::string::npos
                                ? -1
                                : std::atol(name.c_str() + blank + 1);
        if (line + "\n" != Line(name, kOk) || number < 0) {
            wrong += "torn: '" + line + "'\n";
            continue;
        }
        if (who == "handled") {
            handled = number;
            continue;
        }
        Seen* seen = who == "main"      ? &main
                     : who == "other"   ? &other
                     : who == "handler" ? &handler
                                        : nullptr;
        if (seen == nullptr) {
            wrong += "unknown: '" + line + "'\n";
        } else if (number == seen->last &&
                   (jumps || !kInterruptedWritesCounted)) {
            // Again, before its thread's next line; after a siglongjmp the
            // next call takes the abandoned write over, and may itself be
            // jumped out of as its write completes.
        } else if (number == seen->last) {
            wrong += "twice: '" + line + "'\n";
        } else if (number < seen->next || (number > seen->next && !jumps)) {
            wrong += "out of place: '" + line + "'\n";
        } else {
            seen->next = number + 1;
            seen->last = number;
        }
    }
    if (!jumps && main.next != kRandomChecks)
        wrong += "main lines lost after " + std::to_string(main.next) + "\n";
    if (handled < 0 || (!jumps && handler.next != handled))
        wrong += "handler lines: " + std::to_string(handler.next) + " of " +
                 std::to_string(handled) + "\n";
    return wrong;
}

// SIGUSR1 at random moments of the checks of a thread, with and without a
// second thread checking, and a handler that checks or jumps out of the
// check it interrupted: no round may hang (the alarm ends it), and every
// line arrives whole, of its thread in order, none lost.
TEST(Signals, ASignalAtAnyMomentOfACheck)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    if (FakeStacks())
        GTEST_SKIP() << "AddressSanitizer's fake stacks and signal handlers";
    const RandomSignalCase cases[] = {
        {"a handler that checks", false, false},
        {"a handler that checks, beside a second checking thread", true, false},
        {"a handler that jumps out of the check", false, true},
    };
    for (const RandomSignalCase& c : cases) {
        // ThreadSanitizer's wrapper of a handler allocates, and a jump out
        // of it leaves its own state behind.
        if (kThreadSanitizer && c.jump)
            continue;
        SCOPED_TRACE(c.name);
        randomCase = &c;
        int readEnd = -1;
        const pid_t child = Spawn(CheckUnderRandomSignals, 0, &readEnd, false);
        ASSERT_GT(child, 0);
        const std::string got = ReadAll(readEnd);
        close(readEnd);
        EXPECT_EQ(HowItEnded(child), "");
        const std::string wrong = WrongLines(got, c.jump);
        if (!wrong.empty()) {
            // The whole round, to look at.
            const std::string path = testing::TempDir() + "random-signals-" +
                                     std::to_string(getpid()) + "-" +
                                     std::to_string(&c - cases) + ".txt";
            if (std::FILE* const file = std::fopen(path.c_str(), "wb")) {
                std::fwrite(got.data(), 1, got.size(), file);
                std::fclose(file);
            }
            ADD_FAILURE() << wrong.substr(0, 2000) << "(all of it in " << path
                          << ")";
        }
    }
}

// --- many threads at once ------------------------------------------------------

// Under contention a thread may write other threads' lines with its own
// (the hand-over): every write is still whole lines, each thread's in its
// order, and nothing of anyone else's inside a host's flockfile group.
#if !defined(ZUPSYSODT_CONTENTION_LINES)
#  define ZUPSYSODT_CONTENTION_LINES 20000
#endif
constexpr int kContentionLines = ZUPSYSODT_CONTENTION_LINES;

// A line's thread and number, from "<who><thread> <number>" where who is
// the given prefix; false where the line is not whole or not of it.
bool ParseLine(const std::string& line, const char* who, int* thread,
               long* number)
{
    const std::size_t dots = line.find("..");
    const std::string name = line.substr(0, dots);
    const std::size_t prefix = std::strlen(who);
    if (name.compare(0, prefix, who) != 0 ||
        (line + "\n" != Line(name, kOk) && line + "\n" != Line(name, kFailed)))
        return false;
    return std::sscanf(name.c_str() + prefix, "%d %ld", thread, number) == 2;
}

// Each thread's lines, whole, all there once and in order: what is wrong.
// Where the library cannot tell what an interrupted write sent
// (kInterruptedWritesCounted), a line may come twice right away, where a
// signal lands as its write completes (see WrongLines).
std::string WrongThreadLines(const std::vector<std::string>& lines,
                             const char* who, int threads, long each)
{
    std::string wrong;
    std::vector<long> next(threads, 0);
    for (const std::string& line : lines) {
        int t = -1;
        long i = -1;
        if (!ParseLine(line, who, &t, &i))
            continue;
        if (t < 0 || t >= threads)
            wrong += "unknown: '" + line + "'\n";
        else if (i == next[t] - 1 && !kInterruptedWritesCounted)
            continue; // again, before its thread's next line
        else if (i == next[t] - 1)
            wrong += "twice: '" + line + "'\n";
        else if (i != next[t])
            wrong += "out of place: '" + line + "'\n";
        else
            ++next[t];
    }
    for (int t = 0; t < threads; ++t)
        if (each >= 0 && next[t] != each)
            wrong += std::string(who) + std::to_string(t) + ": " +
                     std::to_string(next[t]) + " lines of " +
                     std::to_string(each) + "\n";
    return wrong;
}

// 60 threads (more lines than PIPE_BUF holds can wait at once), every
// tenth line a failure, those of four threads each after a host line that
// stdio holds unflushed, on a socket of records (SOCK_SEQPACKET), so that
// each write arrives as one record: every record is the host's bytes and
// whole lines, of at most PIPE_BUF; the host's line comes after its
// thread's line before and before its next; the return code is 1, 0 after
// a reset, and 1 after each round of one failure among passes.
constexpr int kHosts = 4;
constexpr int kRecordThreads = 60;

TEST(Contention, EveryWriteIsWholeLinesOfAtMostPipeBuf)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const long each = kContentionLines / 16;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        alarm(60);
        close(pair[0]);
        MoveFd(pair[1], 1);
        stdout = fdopen(1, "w");
        std::vector<std::thread> threads;
        for (int t = 0; t < kRecordThreads; ++t)
            threads.emplace_back([t, each] {
                for (long i = 0; i < each; ++i) {
                    if (t < kHosts)
                        std::printf("host%d %ld\n", t, i);
                    ZUPSysOdtEvaluateReturnCode(i % 10 != 9, "t%d %ld", t, i);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        const int code = ZUPSysOdtEvaluateFinalReturnCode();
        ZUPSysOdtInitializeReturnCode();
        const int reset = ZUPSysOdtEvaluateFinalReturnCode();
        // Rounds of one failure among passes, which is handed over in
        // most: the code is 1 after each.
        int ones = 0;
        for (int round = 0; round < 20; ++round) {
            ZUPSysOdtInitializeReturnCode();
            threads.clear();
            for (int t = 0; t < kRecordThreads; ++t)
                threads.emplace_back([t] {
                    for (int i = 0; i < 20; ++i)
                        ZUPSysOdtEvaluateReturnCode(
                            t != kRecordThreads / 2 || i != 10, "u%d %d", t, i);
                });
            for (std::thread& thread : threads)
                thread.join();
            ones += ZUPSysOdtEvaluateFinalReturnCode();
        }
        ZUPSysOdtEvaluateSuccessReturnedCode("codes %d %d %d", code, reset,
                                             ones);
        std::exit(0);
    }
    close(pair[1]);
    std::string got;
    std::string wrongRecords;
    long records = 0;
    std::vector<char> record(1 << 16);
    ssize_t size;
    while ((size = recv(pair[0], record.data(), record.size(), 0)) > 0 ||
           (size < 0 && errno == EINTR)) {
        if (size <= 0)
            continue;
        // Now and then no reading for a while, so that lines pile up
        // behind a full socket.
        if (++records % 500 == 0)
            usleep(20000);
        const std::string text(record.data(), static_cast<std::size_t>(size));
        // The host's lines, then whole result lines.
        std::size_t at = 0;
        while (text.compare(at, 4, "host") == 0 &&
               text.find('\n', at) != std::string::npos)
            at = text.find('\n', at) + 1;
        const bool whole = (text.size() - at) % (kVisible + 1) == 0;
        if (at < text.size() && (!whole || text.size() > PIPE_BUF) &&
            wrongRecords.size() < 2000)
            wrongRecords += "a write of " + std::to_string(size) + " bytes: '" +
                            text.substr(0, 200) + "'\n";
        got += text;
    }
    close(pair[0]);
    EXPECT_EQ(HowItEnded(child), "");
    EXPECT_EQ(wrongRecords, "");
    const std::vector<std::string> lines = SplitLines(got);
    EXPECT_EQ(
        WrongThreadLines(lines, "t", kRecordThreads, each).substr(0, 2000), "");
    // Each host line once, in order, between its thread's line before and
    // its next.
    std::vector<long> written(kRecordThreads, -1);
    std::vector<long> hostNext(kHosts, 0);
    std::string misplaced;
    for (const std::string& line : lines) {
        int t = -1;
        long i = -1;
        if (ParseLine(line, "t", &t, &i)) {
            written[t] = std::max(written[t], i);
        } else if (std::sscanf(line.c_str(), "host%d %ld", &t, &i) == 2 &&
                   t >= 0 && t < kHosts) {
            if ((i != hostNext[t] || written[t] != i - 1) &&
                misplaced.size() < 2000)
                misplaced += line + " after line " +
                             std::to_string(written[t]) + " of its thread\n";
            hostNext[t] = i + 1;
        } else if (line[0] != 'u' && line + "\n" != Line("codes 1 0 20", kOk) &&
                   misplaced.size() < 2000) {
            misplaced += "torn: '" + line + "'\n";
        }
    }
    for (int t = 0; t < kHosts; ++t)
        if (hostNext[t] != each)
            misplaced += "host" + std::to_string(t) + ": " +
                         std::to_string(hostNext[t]) + " lines\n";
    EXPECT_EQ(misplaced, "");
    EXPECT_NE(got.find(Line("codes 1 0 20", kOk)), std::string::npos);
}

// A host thread's flockfile groups (begin, check, end) while 15 threads
// report: nothing of theirs inside a group.
TEST(Contention, NothingInsideAHostsGroupWhileOthersWait)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    constexpr int kThreads = 15;
    const long each = kContentionLines / 10;
    int readEnd = -1;
    const pid_t child = Spawn(
        [](int lines) {
            stdout = fdopen(1, "w");
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([t, lines] {
                    for (long i = 0; i < lines; ++i)
                        ZUPSysOdtEvaluateSuccessReturnedCode("t%d %ld", t, i);
                });
            for (long i = 0; i < lines; ++i) {
                flockfile(stdout);
                std::printf("begin %ld\n", i);
                ZUPSysOdtEvaluateSuccessReturnedCode("g0 %ld", i);
                std::printf("end %ld\n", i);
                funlockfile(stdout);
            }
            for (std::thread& thread : threads)
                thread.join();
            std::exit(0);
        },
        static_cast<int>(each), &readEnd, false);
    ASSERT_GT(child, 0);
    const std::string got = ReadAll(readEnd);
    close(readEnd);
    EXPECT_EQ(HowItEnded(child), "");
    const std::vector<std::string> lines = SplitLines(got);
    std::string inside;
    long group = -1;
    int inGroup = 0;
    for (const std::string& line : lines) {
        long i = -1;
        if (std::sscanf(line.c_str(), "begin %ld", &i) == 1) {
            group = i;
            inGroup = 0;
        } else if (std::sscanf(line.c_str(), "end %ld", &i) == 1) {
            if (i != group || inGroup != 1)
                inside += "group " + std::to_string(i) + " held " +
                          std::to_string(inGroup) + " lines\n";
            group = -1;
        } else if (group >= 0) {
            ++inGroup;
            if (line.compare(0, 3, "g0 ") != 0 && inside.size() < 2000)
                inside +=
                    "in group " + std::to_string(group) + ": '" + line + "'\n";
        }
    }
    EXPECT_EQ(inside, "");
    EXPECT_EQ(WrongThreadLines(lines, "t", kThreads, each).substr(0, 2000), "");
    EXPECT_EQ(WrongThreadLines(lines, "g", 1, each).substr(0, 2000), "");
}

// 16 threads on a pipe that a slow reader drains, 6 of them cancelled at
// random moments (deferred: in a write, where the pipe is full): the lines
// of the others all arrive, whole, once, in order, also those that a
// cancelled thread was writing for them; a cancelled thread's own arrive
// in order, none twice, up to where it was cancelled.
// Under ThreadSanitizer a thread cancelled while it writes a batch ends
// still holding the locks: the sanitizer reports a double lock of the
// module's mutex by the next thread, or one ends in the sanitizer's own
// thread exit as the owner of stdout's lock (seen in gdb), and the others
// wait for good. Plain and AddressSanitizer builds hold these rules.
constexpr const char* kCancelUnderThreadSanitizer =
    "a cancelled writer ends with its locks under ThreadSanitizer";

TEST(Contention, ACancelledWriterGivesBackTheLinesItHadNotBegun)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    if (kThreadSanitizer)
        GTEST_SKIP() << kCancelUnderThreadSanitizer;
    constexpr int kThreads = 16;
    constexpr int kCancelled = 6;
    const long each = kContentionLines / 4;
    int readEnd = -1;
    const pid_t child = Spawn(
        [](int lines) {
            stdout = fdopen(1, "w");
            fcntl(1, F_SETPIPE_SZ, 4096);
            std::vector<pthread_t> threads(kThreads);
            static long perThread;
            perThread = lines;
            for (int t = 0; t < kThreads; ++t)
                pthread_create(
                    &threads[t], nullptr,
                    [](void* number) -> void* {
                        const int self = static_cast<int>(
                            reinterpret_cast<intptr_t>(number));
                        for (long i = 0; i < perThread; ++i)
                            ZUPSysOdtEvaluateSuccessReturnedCode("t%d %ld",
                                                                 self, i);
                        return nullptr;
                    },
                    reinterpret_cast<void*>(static_cast<intptr_t>(t)));
            unsigned state = 2463534242u;
            for (int t = 0; t < kCancelled; ++t) {
                NextRandom(state);
                usleep(2000 + state % 20000);
                pthread_cancel(threads[t]);
            }
            for (int t = 0; t < kThreads; ++t)
                pthread_join(threads[t], nullptr);
            std::exit(0);
        },
        static_cast<int>(each), &readEnd, false);
    ASSERT_GT(child, 0);
    // Slow: a few KiB at a time, so that writers wait on a full pipe.
    std::string got;
    char chunk[2048];
    ssize_t size;
    while ((size = read(readEnd, chunk, sizeof chunk)) > 0 ||
           (size < 0 && errno == EINTR)) {
        if (size > 0)
            got.append(chunk, static_cast<std::size_t>(size));
        usleep(50);
    }
    close(readEnd);
    EXPECT_EQ(HowItEnded(child), "");
    std::vector<std::string> others;
    std::vector<std::string> cancelled;
    std::string torn;
    for (const std::string& line : SplitLines(got)) {
        int t = -1;
        long i = -1;
        if (!ParseLine(line, "t", &t, &i))
            torn += "'" + line + "'\n";
        else if (t < kCancelled)
            cancelled.push_back(line);
        else
            others.push_back(line);
    }
    EXPECT_EQ(torn.substr(0, 2000), "");
    // Thread numbers of the others counted from kCancelled.
    std::string wrong;
    std::vector<long> next(kThreads, 0);
    for (const std::string& line : others) {
        int t = -1;
        long i = -1;
        ParseLine(line, "t", &t, &i);
        if (i != next[t])
            wrong += "out of place: '" + line + "'\n";
        next[t] = i + 1;
    }
    for (int t = kCancelled; t < kThreads; ++t)
        if (next[t] != each)
            wrong += "t" + std::to_string(t) + ": " + std::to_string(next[t]) +
                     " lines\n";
    EXPECT_EQ(wrong.substr(0, 2000), "");
    EXPECT_EQ(WrongThreadLines(cancelled, "t", kCancelled, -1).substr(0, 2000),
              "");
}

// 16 threads on a pipe that nobody reads, each in a check: some wait for
// room, some for their line to be written by another. All are cancelled;
// every one ends (a cancel acts where a write waits, also one of other
// threads' lines).
TEST(Contention, CancelEndsThreadsOnAPipeNobodyReads)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    if (kThreadSanitizer)
        GTEST_SKIP() << kCancelUnderThreadSanitizer;
    const FullPipeHost host = StartOnAFullPipe([](int told) {
        stdout = fdopen(1, "w");
        std::vector<pthread_t> threads(16);
        for (pthread_t& thread : threads)
            pthread_create(
                &thread, nullptr,
                [](void*) -> void* {
                    for (;;)
                        ZUPSysOdtEvaluateSuccessReturnedCode("stuck");
                },
                nullptr);
        usleep(200000);
        for (pthread_t& thread : threads)
            pthread_cancel(thread);
        for (pthread_t& thread : threads)
            pthread_join(thread, nullptr);
        if (write(told, "j", 1) != 1)
            EndAtOnce(2);
        EndAtOnce(0);
    });
    ASSERT_GT(host.pid, 0);
    char joined = 0;
    EXPECT_EQ(read(host.told, &joined, 1), 1) << "a thread was not cancelled";
    close(host.told);
    close(host.full);
    EXPECT_EQ(HowItEnded(host.pid), "");
}

// SIGUSR1, from a handler that checks, to random ones of 8 checking
// threads at random moments: the thread may be waiting for its line to be
// written, writing others' lines, or setting up their batch. No round
// hangs, and every line arrives whole, of its thread in order, none lost.
volatile std::sig_atomic_t handlerLines[8];
thread_local int contendingThread = -1;

void CheckOnAContendingThread(int)
{
    const int t = contendingThread;
    if (t < 0)
        return;
    ZUPSysOdtEvaluateReturnCode(true, "h%d %d", t, int(handlerLines[t]));
    handlerLines[t] = handlerLines[t] + 1;
}

TEST(Contention, HandlersThatCheckOnWaitingAndWritingThreads)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    if (FakeStacks())
        GTEST_SKIP() << "AddressSanitizer's fake stacks and signal handlers";
    constexpr int kThreads = 8;
    const long each = kContentionLines / 2;
    int readEnd = -1;
    const pid_t child = Spawn(
        [](int lines) {
            stdout = fdopen(1, "w");
            struct sigaction action
            {
            };
            action.sa_handler = CheckOnAContendingThread;
            sigaction(SIGUSR1, &action, nullptr);
            std::vector<pthread_t> threads(kThreads);
            std::atomic<int> started{0};
            std::vector<std::thread> pool;
            for (int t = 0; t < kThreads; ++t)
                pool.emplace_back([t, lines, &threads, &started] {
                    threads[t] = pthread_self();
                    contendingThread = t;
                    started.fetch_add(1);
                    for (long i = 0; i < lines; ++i)
                        ZUPSysOdtEvaluateSuccessReturnedCode("t%d %ld", t, i);
                    sigset_t usr1;
                    sigemptyset(&usr1);
                    sigaddset(&usr1, SIGUSR1);
                    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
                    started.fetch_add(kThreads);
                });
            while (started.load() < kThreads) {
            }
            unsigned state = 2463534242u;
            while (started.load() < kThreads + kThreads * kThreads) {
                NextRandom(state);
                for (volatile unsigned spin = state % 20000; spin > 0; --spin) {
                }
                const int t = static_cast<int>(state % kThreads);
                if (started.load() < kThreads + kThreads * kThreads)
                    pthread_kill(threads[t], SIGUSR1);
            }
            for (std::thread& thread : pool)
                thread.join();
            for (int t = 0; t < kThreads; ++t)
                ZUPSysOdtEvaluateSuccessReturnedCode("handled %d %d", t,
                                                     int(handlerLines[t]));
            std::exit(0);
        },
        static_cast<int>(each), &readEnd, false);
    ASSERT_GT(child, 0);
    const std::string got = ReadAll(readEnd);
    close(readEnd);
    EXPECT_EQ(HowItEnded(child), "");
    const std::vector<std::string> lines = SplitLines(got);
    EXPECT_EQ(WrongThreadLines(lines, "t", kThreads, each).substr(0, 2000), "");
    EXPECT_EQ(WrongThreadLines(lines, "h", kThreads, -1).substr(0, 2000), "");
    // The handlers' lines: as many as each thread's handler counted.
    long handlers = 0;
    for (const std::string& line : lines) {
        int t = -1;
        int counted = -1;
        if (std::sscanf(line.c_str(), "handled %d %d", &t, &counted) == 2) {
            handlers += counted;
            long seen = 0;
            for (const std::string& other : lines) {
                int ht = -1;
                long hi = -1;
                if (ParseLine(other, "h", &ht, &hi) && ht == t && hi + 1 > seen)
                    seen = hi + 1;
            }
            EXPECT_EQ(seen, counted) << "handler lines of thread " << t;
        }
    }
    EXPECT_GT(handlers, 0) << "no signal landed";
}

// --- a job in the background of its terminal ----------------------------------

int stopSignals = 0;
int toldOfStops = -1;

// A check by a job in the background of a terminal that stops background
// output (stty tostop), with a SIGTTOU handler installed without
// SA_RESTART: each write the kernel refuses sends SIGTTOU to the whole
// process group and fails with EINTR. The check must wait for the
// foreground without writing again and again: a spin shows as thousands of
// signals while the job is kept in the background. Its line arrives whole
// once the job is in the foreground.
TEST(Background, ACheckUnderTostopWaitsForTheForegroundWithoutSpinning)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminalName = ptsname(master);
    std::fflush(stdout);
    const pid_t session = fork();
    if (session == 0) {
        alarm(30);
        close(master);
        setsid();
        // A session leader's first terminal becomes its controlling one.
        const int terminal = open(terminalName.c_str(), O_RDWR);
        termios mode{};
        tcgetattr(terminal, &mode);
        cfmakeraw(&mode);
        mode.c_lflag |= TOSTOP;
        tcsetattr(terminal, TCSANOW, &mode);
        int stops[2];
        if (terminal < 0 || pipe(stops) != 0)
            EndAtOnce(100);
        const pid_t job = fork();
        if (job == 0) {
            setpgid(0, 0);
            close(stops[0]);
            fcntl(stops[1], F_SETFL, O_NONBLOCK);
            toldOfStops = stops[1];
            struct sigaction action
            {
            };
            action.sa_handler = [](int) {
                ++stopSignals;
                const ssize_t ignored = write(toldOfStops, "s", 1);
                (void)ignored;
            };
            sigaction(SIGTTOU, &action, nullptr);
            MoveFd(terminal, 1);
            stdout = fdopen(1, "w");
            ZUPSysOdtEvaluateSuccessReturnedCode("in the background");
            EndAtOnce(stopSignals < 100 ? stopSignals : 100);
        }
        setpgid(job, job);
        close(stops[1]);
        // The first refused write; a spin would send thousands more now.
        char stop;
        if (read(stops[0], &stop, 1) != 1)
            EndAtOnce(101);
        usleep(300000);
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(terminal, job);
        int status = 0;
        waitpid(job, &status, 0);
        EndAtOnce(WIFEXITED(status) ? WEXITSTATUS(status) : 102);
    }
    // The master reads EIO once the terminal's last user has gone.
    const std::string got = ReadAll(master);
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(session, &status, 0), session);
    ASSERT_TRUE(WIFEXITED(status));
    const int signals = WEXITSTATUS(status);
    EXPECT_GE(signals, 1) << "the job was never held in the background";
    EXPECT_LE(signals, 3) << "SIGTTOU sent by each refused write";
    EXPECT_EQ(got, Line("in the background", kOk));
}

} // namespace
