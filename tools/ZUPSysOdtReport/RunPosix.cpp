// POSIX: poll(2) over the program's output, the tool's standard output and
// a self-pipe that signal handlers write to.
#include "Clock.h"
#include "Run.h"
#include "Summary.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace report_tool {

namespace {

// How often the loop wakes without input; how much of the program's output
// may wait for a slow reader of the pass-through before reading pauses.
constexpr double kTick = 0.1;
constexpr std::size_t kPassThroughLimit = 1 << 20;

int signalPipe[2] = {-1, -1};
const int kCaught[] = {SIGTERM, SIGINT, SIGHUP};

void OnSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    if (write(signalPipe[1], &byte, 1) < 0) {
        // Full: the wake-up is pending anyway.
    }
    errno = saved;
}

bool CloseOnExecNonBlocking(int fd)
{
    const int status = fcntl(fd, F_GETFL);
    return status >= 0 && fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool CloseOnExec(int fd)
{
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

// The program's output on its way to the tool's standard output: written
// when the descriptor can take it, a pipe's atomic size at a time, so that
// a stalled or non-blocking reader holds up nothing. The descriptor's flags
// are left as they are: other processes share them.
class PassThrough
{
  public:
    void Add(const char* data, std::size_t size)
    {
        if (gone)
            return;
        if (colour)
            pending += colours.Colour(data, size);
        else
            pending.append(data, size);
    }
    void Colour() { colour = true; }
    // The program's output has ended: what waits for the rest of a tag.
    void End()
    {
        if (!gone)
            pending += colours.Flush();
    }
    bool Waiting() const { return !gone && sent < pending.size(); }
    // Once the run is being stopped, the reader of the pass-through holds up
    // nothing more: what it has not taken is dropped.
    void Abandon()
    {
        gone = true;
        pending.clear();
        sent = 0;
    }
    bool Full() const
    {
        return Waiting() && pending.size() - sent > kPassThroughLimit;
    }

    // Writes what the descriptor takes now; poll said it is writable.
    void Write()
    {
        while (Waiting()) {
            std::size_t size = pending.size() - sent;
            if (size > PIPE_BUF)
                size = PIPE_BUF;
            const ssize_t written = write(1, pending.data() + sent, size);
            if (written > 0) {
                sent += static_cast<std::size_t>(written);
                // One write per wake-up: a blocking descriptor that took
                // less may not take more without blocking.
                if (static_cast<std::size_t>(written) < size)
                    break;
                pollfd ready{1, POLLOUT, 0};
                if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT))
                    break;
                continue;
            }
            if (written < 0 &&
                (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            // The reader went away (EPIPE) or the output failed: the report
            // does not depend on it.
            gone = true;
        }
        if (sent == pending.size() || gone) {
            pending.clear();
            sent = 0;
        } else if (sent > kPassThroughLimit) {
            pending.erase(0, sent);
            sent = 0;
        }
    }

  private:
    std::string pending;
    std::size_t sent = 0;
    bool gone = false;
    bool colour = false;
    TagColours colours;
};

PassThrough passThrough;

// The terminal, when the tool holds it in the foreground: the program gets
// it while it runs, and the tool takes it back.
class Terminal
{
  public:
    Terminal()
    {
        if (isatty(0) && tcgetpgrp(0) == getpgrp())
            owned = true;
    }
    bool Owned() const { return owned; }
    void GiveTo(pid_t group) const
    {
        if (owned)
            SetForeground(group);
    }
    void TakeBack() const
    {
        if (owned)
            SetForeground(getpgrp());
    }

  private:
    static void SetForeground(pid_t group)
    {
        // A background process that sets the foreground is sent SIGTTOU.
        sigset_t block;
        sigset_t saved;
        sigemptyset(&block);
        sigaddset(&block, SIGTTOU);
        sigprocmask(SIG_BLOCK, &block, &saved);
        tcsetpgrp(0, group);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
    }
    bool owned = false;
};

// Reads the signals the handlers wrote and hands each interruption to
// take; the program's end (SIGCHLD) is none.
template <class Take> void TakeInterruptions(Take take)
{
    unsigned char numbers[64];
    ssize_t got;
    while ((got = read(signalPipe[0], numbers, sizeof numbers)) > 0)
        for (ssize_t i = 0; i < got; ++i)
            if (numbers[i] != SIGCHLD)
                take(numbers[i]);
}

// The loop of both modes: input is the log or the program's output; child,
// when above 0, the program, which leads its process group.
RunResult ReadUntilDone(int input, pid_t child, double timeout,
                        const Events& events, const Terminal& terminal)
{
    const bool program = child > 0;
    StopPolicy policy(timeout, program, SecondsSinceStart());
    RunResult result;
    bool stopped = false; // the program was stopped (SIGTSTP, SIGTTIN, ...)
    const auto signalGroup = [&](int number) {
        // The leader is not reaped before the end: its group ID stays its.
        if (program)
            killpg(child, number);
    };
    char chunk[65536];
    for (;;) {
        double now = SecondsSinceStart();
        if (program && !policy.Done()) {
            siginfo_t info;
            info.si_pid = 0;
            if (waitid(P_PID, static_cast<id_t>(child), &info,
                       WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == child) {
                if (info.si_code == CLD_STOPPED && !stopped) {
                    // A stopped program would never end: it is reported
                    // and ended.
                    stopped = true;
                    result.end = {ProgramEnd::How::Stopped,
                                  static_cast<unsigned long>(info.si_status),
                                  {}};
                    terminal.TakeBack();
                    signalGroup(SIGKILL);
                    signalGroup(SIGCONT);
                } else if (info.si_code != CLD_STOPPED &&
                           info.si_code != CLD_CONTINUED) {
                    policy.ProgramEnded(now);
                }
            }
        }
        const bool goOn = policy.TakeStep(
            now,
            [&] {
                signalGroup(SIGTERM);
                signalGroup(SIGCONT);
            },
            [&] { signalGroup(SIGKILL); });
        if (program && policy.Stopping())
            passThrough.Abandon();
        if (!goOn || policy.Done())
            break;

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signalPipe[0], POLLIN, 0};
        int inputAt = -1;
        int outputAt = -1;
        if (!policy.InputHasEnded() && !(program && passThrough.Full())) {
            inputAt = static_cast<int>(count);
            fds[count++] = {input, POLLIN, 0};
        }
        if (program && passThrough.Waiting()) {
            outputAt = static_cast<int>(count);
            fds[count++] = {1, POLLOUT, 0};
        }
        const int wait =
            static_cast<int>(policy.WaitSeconds(now, kTick) * 1000) + 1;
        const int ready = poll(fds, count, wait);
        now = SecondsSinceStart();
        if (ready < 0 && errno != EINTR) {
            policy.Unreadable();
            continue;
        }
        if (ready <= 0) {
            events.idle(now);
            continue;
        }
        if (fds[0].revents != 0)
            TakeInterruptions(
                [&](int number) { policy.Interrupted(number, now); });
        if (outputAt >= 0 && fds[outputAt].revents != 0)
            passThrough.Write();
        if (inputAt >= 0 && fds[inputAt].revents != 0) {
            const ssize_t got = read(input, chunk, sizeof chunk);
            if (got > 0) {
                // Written when poll says standard output can take it.
                if (program)
                    passThrough.Add(chunk, static_cast<std::size_t>(got));
                events.input(chunk, static_cast<std::size_t>(got), now);
            } else if (got == 0) {
                policy.InputEnded();
                if (program)
                    passThrough.End();
            } else if (errno != EINTR && errno != EAGAIN) {
                policy.Unreadable();
            }
        }
    }
    result.stop = policy.Reason();
    if (program) {
        terminal.TakeBack();
        int status = 0;
        if (!policy.Done() || stopped) {
            signalGroup(SIGKILL);
            signalGroup(SIGCONT);
        }
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!stopped) {
            if (WIFSIGNALED(status))
                result.end = {ProgramEnd::How::Signal,
                              static_cast<unsigned long>(WTERMSIG(status)),
                              {}};
            else
                result.end = {ProgramEnd::How::Exited,
                              static_cast<unsigned long>(WEXITSTATUS(status)),
                              {}};
        }
    }
    return result;
}

// glibc's spawn action (2.35) that gives the program's group the terminal
// before the program runs; looked up at run time, so that the tool starts
// on older C libraries too, and does without it there.
using AddTerminalAction = int (*)(posix_spawn_file_actions_t*, int);
AddTerminalAction TerminalAction()
{
    static const auto action = reinterpret_cast<AddTerminalAction>(
        dlsym(RTLD_DEFAULT, "posix_spawn_file_actions_addtcsetpgrp_np"));
    return action;
}

// Why a spawn could not be set up or done.
std::string SpawnError(const char* call, int error)
{
    return std::string(call) + ": " + std::strerror(error);
}

} // namespace

bool PrepareProcess()
{
    // A closed standard descriptor would be taken by the next one opened.
    bool inputOpen = true;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        if (fd == 0)
            inputOpen = false;
        const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
    if (pipe(signalPipe) != 0 || !CloseOnExecNonBlocking(signalPipe[0]) ||
        !CloseOnExecNonBlocking(signalPipe[1]))
        return inputOpen;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Stops of the program are told too (no SA_NOCLDSTOP).
    action.sa_flags = SA_RESTART;
    for (const int number : kCaught)
        sigaction(number, &action, nullptr);
    sigaction(SIGCHLD, &action, nullptr);
    // A reader of the pass-through that goes away must not cost the
    // report: writes to it fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    // While the program holds the terminal, the tool is in the background
    // and still writes to it.
    std::signal(SIGTTOU, SIG_IGN);
    return inputOpen;
}

RunResult ReadLog(int fd, const Events& events)
{
    return ReadUntilDone(fd, -1, 0, events, Terminal());
}

RunResult Run(const std::vector<std::string>& command, double timeout,
              const Events& events, bool colourTags)
{
    if (colourTags)
        passThrough.Colour();
    RunResult result;
    const auto notStarted = [&](const std::string& why) {
        result.end = {ProgramEnd::How::NotStarted, 0, why};
        return result;
    };
    int fds[2];
    if (pipe(fds) != 0)
        return notStarted(SpawnError("pipe", errno));
    // Only the write end goes to the program, as its standard output.
    if (!CloseOnExec(fds[0]) || !CloseOnExec(fds[1])) {
        const int error = errno;
        close(fds[0]);
        close(fds[1]);
        return notStarted(SpawnError("fcntl", error));
    }
    const Terminal terminal;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    int failed = posix_spawn_file_actions_init(&actions);
    if (failed != 0) {
        close(fds[0]);
        close(fds[1]);
        return notStarted(SpawnError("posix_spawn_file_actions_init", failed));
    }
    failed = posix_spawnattr_init(&attributes);
    const char* step = "posix_spawnattr_init";
    if (failed == 0) {
        step = "posix_spawn_file_actions_adddup2";
        failed = posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    // The program's group takes the terminal before the program runs.
    const AddTerminalAction addTerminal = TerminalAction();
    const bool terminalBefore = terminal.Owned() && addTerminal != nullptr;
    if (failed == 0 && terminalBefore) {
        step = "posix_spawn_file_actions_addtcsetpgrp_np";
        failed = addTerminal(&actions, 0);
    }
    // The program gets the default for every signal this process catches or
    // ignores, no blocked signal, and a process group of its own, so that it
    // can be stopped together with what it starts.
    sigset_t defaults;
    sigset_t none;
    sigemptyset(&defaults);
    sigemptyset(&none);
    for (const int number :
         {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGTTOU})
        sigaddset(&defaults, number);
    if (failed == 0) {
        step = "posix_spawnattr_setsigdefault";
        failed = posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    if (failed == 0) {
        step = "posix_spawnattr_setsigmask";
        failed = posix_spawnattr_setsigmask(&attributes, &none);
    }
    if (failed == 0) {
        step = "posix_spawnattr_setpgroup";
        failed = posix_spawnattr_setpgroup(&attributes, 0);
    }
    if (failed == 0) {
        step = "posix_spawnattr_setflags";
        failed = posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                             POSIX_SPAWN_SETPGROUP);
    }
    pid_t child = 0;
    if (failed == 0) {
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        step = "";
        failed = posix_spawnp(&child, argv[0], &actions, &attributes,
                              argv.data(), environ);
        if (failed == ENOEXEC) {
            // A script without "#!": run by the shell, as execvp does. The
            // shell's exec finds it on the PATH and falls back the same way;
            // the arguments stay arguments.
            char shell[] = "/bin/sh";
            char option[] = "-c";
            char script[] = "exec \"$0\" \"$@\"";
            argv.insert(argv.begin(), {shell, option, script});
            failed = posix_spawn(&child, shell, &actions, &attributes,
                                 argv.data(), environ);
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed != 0) {
        close(fds[0]);
        return notStarted(*step == '\0' ? std::strerror(failed)
                                        : SpawnError(step, failed));
    }
    if (!terminalBefore && terminal.Owned()) {
        // Without the spawn action: given now, and woken should the program
        // have touched the terminal before.
        terminal.GiveTo(child);
        killpg(child, SIGCONT);
    }
    result = ReadUntilDone(fds[0], child, timeout, events, terminal);
    close(fds[0]);
    return result;
}

bool TerminalShowsColour(int fd)
{
    return isatty(fd) == 1;
}

bool DrainPassThrough(double deadline)
{
    while (passThrough.Waiting()) {
        int wait = -1;
        if (deadline > 0) {
            const double left = deadline - SecondsSinceStart();
            if (left <= 0) {
                passThrough.Abandon();
                return true;
            }
            wait = static_cast<int>(left * 1000) + 1;
        }
        pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {1, POLLOUT, 0}};
        const int ready = poll(fds, 2, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        // The program's end (SIGCHLD) is no interruption.
        bool interrupted = false;
        if (fds[0].revents != 0)
            TakeInterruptions([&](int) { interrupted = true; });
        if (interrupted)
            return false; // what is left is dropped
        if (fds[1].revents != 0)
            passThrough.Write();
    }
    return false;
}

} // namespace report_tool
