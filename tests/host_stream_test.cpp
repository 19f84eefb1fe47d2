// What hosts do to their process and its stdout (POSIX): fork while other
// threads report, a wide-oriented stdout; a slow, interrupted or
// non-blocking pipe, terminal or socket; checks inside flockfile; exit while
// threads report; a check from a signal handler, a siglongjmp out of one, a
// job in the background of its terminal. Every result line must arrive
// whole, once and in order, and no check may hang or spin.
#include "support/ChildProcess.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <csignal>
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

// ThreadSanitizer runs a handler only once the call that the signal
// interrupted has returned, and its own exit handler flushes every stream
// under the stream's lock.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#  else
constexpr bool kThreadSanitizer = false;
#  endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// Built with ZUPSYSODTTOOLS_STDIO_OUTPUT, the library writes through stdio
// alone, as on a C library whose FILE it cannot share: the host states
// that stdio itself does not come through whole are stdio's, and the tests
// of them are left out.
#if defined(ZUPSYSODT_STDIO_OUTPUT)
#  define ZUPSYSODT_NEEDS_SHARED_BUFFER()                                      \
    GTEST_SKIP() << "stdio alone writes the line: this host state is stdio's"
#else
#  define ZUPSYSODT_NEEDS_SHARED_BUFFER() static_cast<void>(0)
#endif

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::kVisible;
using zupsysodt_test::Line;
using zupsysodt_test::MoveFd;
using zupsysodt_test::SplitLines;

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
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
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
// none twice but where a signal lands as its write completes or right
// before it begins, which neither stdio nor the library can tell before
// the write returns: then it comes again before its thread's next line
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
        } else if (number == seen->last) {
            // Again, before its thread's next line; after a siglongjmp the
            // next call takes the abandoned write over, and may itself be
            // jumped out of as its write completes.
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
