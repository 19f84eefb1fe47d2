#include "Run.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>

#  include <io.h>
#else
#  include <cerrno>
#  include <csignal>
#  include <fcntl.h>
#  include <poll.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

namespace report_tool {

namespace {

const auto started = std::chrono::steady_clock::now();

// How often the watch wakes without input, and how long it reads on after
// it killed the program.
constexpr int kTickMilliseconds = 100;
constexpr double kDrain = 1.0;

// The state of one watch, the same on both platforms.
struct Progress
{
    bool ended = false;  // the input has ended
    bool reaped = false; // the program has ended
    double programEnded = 0;
    bool stopping = false; // the program was asked to end
    double killAt = -1;    // when it is killed if it has not ended
    double giveUpAt = -1;  // when reading stops in any case
    Outcome outcome;

    // Why the program must now be stopped, if it must.
    Stop::Why Overdue(double now, double begun, double timeout,
                      bool program) const
    {
        if (stopping)
            return Stop::Why::None;
        if (program && timeout > 0 && now - begun >= timeout)
            return Stop::Why::TimedOut;
        if (reaped && !ended && now - programEnded >= kHeldOutputGrace)
            return Stop::Why::OutputHeld;
        return Stop::Why::None;
    }
};

} // namespace

double Elapsed()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         started)
        .count();
}

#if defined(_WIN32)

namespace {

HANDLE interruption = nullptr;
volatile LONG interruptedBy = 0;

BOOL WINAPI OnControl(DWORD type)
{
    // As the signals a POSIX tool would see.
    const LONG signal = type == CTRL_C_EVENT       ? 2
                        : type == CTRL_BREAK_EVENT ? 21
                        : type == CTRL_CLOSE_EVENT ? 1
                                                   : 15;
    InterlockedCompareExchange(&interruptedBy, signal, 0);
    SetEvent(interruption);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
        type == CTRL_SHUTDOWN_EVENT)
        Sleep(4000); // the process ends when this returns: let it finish
    return TRUE;
}

std::string Quote(const std::string& argument)
{
    if (!argument.empty() &&
        argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string LastError()
{
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

// Reads a handle to its end on a thread of its own; the watch's callbacks
// run under one lock.
struct Reader
{
    HANDLE input;
    const Watch* watch;
    CRITICAL_SECTION lock;
    HANDLE done;
    bool failed = false;
};

DWORD WINAPI ReadAll(void* argument)
{
    Reader& reader = *static_cast<Reader*>(argument);
    char chunk[65536];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(reader.input, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            reader.failed = error != ERROR_BROKEN_PIPE &&
                            error != ERROR_HANDLE_EOF &&
                            error != ERROR_OPERATION_ABORTED;
            break;
        }
        if (got == 0)
            break;
        EnterCriticalSection(&reader.lock);
        reader.watch->input(chunk, got, Elapsed());
        LeaveCriticalSection(&reader.lock);
    }
    SetEvent(reader.done);
    return 0;
}

// Reads input until it ends; process and job, when given, are the program
// that writes it.
Outcome Pump(HANDLE input, HANDLE process, HANDLE job, const Watch& watch)
{
    Reader reader{
        input, &watch, {}, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    InitializeCriticalSection(&reader.lock);
    HANDLE thread = CreateThread(nullptr, 0, ReadAll, &reader, 0, nullptr);

    Progress p;
    p.reaped = process == nullptr;
    const double begun = Elapsed();
    const auto stop = [&](double now) {
        if (p.stopping)
            return;
        p.stopping = true;
        // Windows has no polite request to end a console program.
        if (job != nullptr)
            TerminateJobObject(job, 1);
        p.giveUpAt = now + kDrain;
    };
    for (;;) {
        const double now = Elapsed();
        if (p.ended && p.reaped)
            break;
        if (p.stopping && process == nullptr)
            break;
        const Stop::Why overdue =
            p.Overdue(now, begun, watch.timeout, process != nullptr);
        if (overdue != Stop::Why::None) {
            p.outcome.stop.why = overdue;
            stop(now);
        }
        if (p.stopping && now >= p.giveUpAt)
            break;

        HANDLE handles[3];
        DWORD count = 0;
        handles[count++] = interruption;
        if (!p.ended)
            handles[count++] = reader.done;
        if (!p.reaped)
            handles[count++] = process;
        const DWORD woken =
            WaitForMultipleObjects(count, handles, FALSE, kTickMilliseconds);
        if (woken == WAIT_TIMEOUT) {
            EnterCriticalSection(&reader.lock);
            watch.idle(Elapsed());
            LeaveCriticalSection(&reader.lock);
            continue;
        }
        const HANDLE which = woken < WAIT_OBJECT_0 + count
                                 ? handles[woken - WAIT_OBJECT_0]
                                 : nullptr;
        if (which == interruption) {
            ResetEvent(interruption);
            if (!p.stopping) {
                p.outcome.stop.why = Stop::Why::Interrupted;
                p.outcome.stop.signal = static_cast<int>(interruptedBy);
                stop(Elapsed());
            }
        } else if (which == reader.done) {
            p.ended = true;
        } else if (which == process) {
            p.reaped = true;
            p.programEnded = Elapsed();
        }
    }
    if (!p.ended) {
        // Reading stops: a process outside the job may hold the pipe.
        CancelSynchronousIo(thread);
        if (WaitForSingleObject(reader.done, 1000) != WAIT_OBJECT_0)
            TerminateThread(thread, 0);
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(reader.done);
    DeleteCriticalSection(&reader.lock);
    if (reader.failed && p.outcome.stop.why == Stop::Why::None)
        p.outcome.stop.why = Stop::Why::Unreadable;

    if (process != nullptr) {
        WaitForSingleObject(process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process, &code);
        // NTSTATUS error codes: the process ended by an unhandled exception.
        p.outcome.ending = {code >= 0xC0000000UL ? Ending::Kind::Exception
                                                 : Ending::Kind::Exited,
                            code,
                            {}};
    }
    return p.outcome;
}

} // namespace

void CatchInterruptions()
{
    interruption = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

Outcome ReadLog(std::FILE* log, const Watch& watch)
{
    return Pump(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(log))), nullptr,
                nullptr, watch);
}

Outcome Run(const std::vector<std::string>& command, const Watch& watch)
{
    std::string line;
    for (const std::string& argument : command)
        line += (line.empty() ? "" : " ") + Quote(argument);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    Outcome outcome;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        outcome.ending = {Ending::Kind::NotStarted, 0, LastError()};
        return outcome;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    // The program and whatever it starts, ended together; also when this
    // tool goes away.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr)
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                sizeof limits);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    const BOOL created =
        CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE,
                       CREATE_SUSPENDED, nullptr, nullptr, &startup, &process);
    const std::string error = created ? "" : LastError();
    CloseHandle(writeEnd);
    if (!created) {
        CloseHandle(readEnd);
        if (job != nullptr)
            CloseHandle(job);
        outcome.ending = {Ending::Kind::NotStarted, 0, error};
        return outcome;
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    outcome = Pump(readEnd, process.hProcess, job, watch);
    CloseHandle(readEnd);
    CloseHandle(process.hProcess);
    if (job != nullptr)
        CloseHandle(job);
    return outcome;
}

#else

namespace {

int signalPipe[2] = {-1, -1};

void OnSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write(signalPipe[1], &byte, 1) < 0) {
        // Full: the wake-up is pending anyway.
    }
    errno = saved;
}

void SetFlags(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Reads input until it ends; child, when given, is the program that writes
// it and leads its process group.
Outcome Pump(int input, pid_t child, const Watch& watch)
{
    Progress p;
    p.reaped = child <= 0;
    const double begun = Elapsed();
    int status = 0;
    const auto signalGroup = [&](int number) {
        // Not once the group is gone: its number may be taken again.
        if (child > 0 && !(p.reaped && p.ended))
            killpg(child, number);
    };
    const auto stop = [&](double now) {
        if (p.stopping)
            return;
        p.stopping = true;
        signalGroup(SIGTERM);
        p.killAt = now + kStopGrace;
    };
    char chunk[65536];
    for (;;) {
        double now = Elapsed();
        if (!p.reaped && waitpid(child, &status, WNOHANG) == child) {
            p.reaped = true;
            p.programEnded = now;
        }
        if (p.ended && p.reaped)
            break;
        if (p.stopping && child <= 0)
            break;
        const Stop::Why overdue =
            p.Overdue(now, begun, watch.timeout, child > 0);
        if (overdue != Stop::Why::None) {
            p.outcome.stop.why = overdue;
            stop(now);
        }
        if (p.stopping && p.killAt >= 0 && now >= p.killAt) {
            signalGroup(SIGKILL);
            p.killAt = -1;
            p.giveUpAt = now + kDrain;
        }
        if (p.stopping && p.giveUpAt >= 0 && now >= p.giveUpAt)
            break;

        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {input, POLLIN, 0}};
        const nfds_t count = p.ended ? 1 : 2;
        const int ready = poll(fds, count, kTickMilliseconds);
        now = Elapsed();
        if (ready == 0) {
            watch.idle(now);
            continue;
        }
        if (ready < 0)
            continue; // EINTR: a signal, which the pipe tells
        if (fds[0].revents != 0) {
            unsigned char numbers[64];
            const ssize_t got = read(signalPipe[0], numbers, sizeof numbers);
            for (ssize_t i = 0; i < got; ++i) {
                if (numbers[i] == SIGCHLD)
                    continue;
                if (!p.stopping) {
                    p.outcome.stop.why = Stop::Why::Interrupted;
                    p.outcome.stop.signal = numbers[i];
                    stop(now);
                } else if (p.killAt >= 0) {
                    p.killAt = now; // asked twice: no more grace
                }
            }
        }
        if (count == 2 && fds[1].revents != 0) {
            const ssize_t got = read(input, chunk, sizeof chunk);
            if (got > 0) {
                watch.input(chunk, static_cast<std::size_t>(got), now);
            } else if (got == 0) {
                p.ended = true;
            } else if (errno != EINTR && errno != EAGAIN) {
                p.ended = true;
                if (p.outcome.stop.why == Stop::Why::None)
                    p.outcome.stop.why = Stop::Why::Unreadable;
                if (child <= 0)
                    break;
            }
        }
    }
    if (child > 0) {
        if (!p.reaped) {
            signalGroup(SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (WIFSIGNALED(status))
            p.outcome.ending = {Ending::Kind::Signal,
                                static_cast<unsigned long>(WTERMSIG(status)),
                                {}};
        else
            p.outcome.ending = {Ending::Kind::Exited,
                                static_cast<unsigned long>(WEXITSTATUS(status)),
                                {}};
    }
    return p.outcome;
}

} // namespace

void CatchInterruptions()
{
    if (pipe(signalPipe) != 0)
        return;
    SetFlags(signalPipe[0]);
    SetFlags(signalPipe[1]);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaction(number, &action, nullptr);
}

Outcome ReadLog(std::FILE* log, const Watch& watch)
{
    return Pump(fileno(log), -1, watch);
}

Outcome Run(const std::vector<std::string>& command, const Watch& watch)
{
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        outcome.ending = {Ending::Kind::NotStarted, 0, std::strerror(errno)};
        return outcome;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The program gets the default for every signal this process catches or
    // ignores, and leads a process group of its own, so that it can be
    // stopped together with what it starts.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
        sigaddset(&defaults, number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    for (const std::string& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int failed = posix_spawnp(&child, argv[0], &actions, &attributes,
                                    argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        outcome.ending = {Ending::Kind::NotStarted, 0, std::strerror(failed)};
        return outcome;
    }
    outcome = Pump(fds[0], child, watch);
    close(fds[0]);
    return outcome;
}

#endif

} // namespace report_tool
