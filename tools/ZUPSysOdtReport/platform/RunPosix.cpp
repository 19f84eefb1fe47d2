// POSIX: poll(2) over the program's output, the tool's standard output and
// a self-pipe that signal handlers write to.
#include "Clock.h"
#include "Error.h"
#include "PassThrough.h"
#include "Run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace zupsysodt::report {

namespace {

int signalPipe[2] = {-1, -1};
const int kCaught[] = {SIGTERM, SIGINT, SIGHUP};
// Those of kCaught that came in ignored (nohup, a shell's background job):
// they stay ignored, for the tool and for the program, as POSIX tools keep
// them.
sigset_t ignoredOnEntry;

// Set by the first signal that asks the tool to end, so that every wait
// that follows it ends too, not only the one that read its byte.
volatile std::sig_atomic_t toldToEnd = 0;

void OnSignal(int number)
{
    if (number != SIGCHLD)
        toldToEnd = 1;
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

// The terminal, when the tool holds it in the foreground: the program gets
// it while it runs, and the tool takes it back.
class Terminal
{
  public:
    Terminal()
    {
        if (isatty(0) && tcgetpgrp(0) == getpgrp())
            owned_ = true;
    }
    bool Owned() const { return owned_; }
    void GiveTo(pid_t group) const
    {
        if (owned_)
            SetForeground(group);
    }
    void TakeBack() const
    {
        if (owned_)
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
    bool owned_ = false;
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

} // namespace

// The pass-through, written when poll says standard output takes more.
class ProgramRun::Output
{
  public:
    // To the tool's descriptor fd (1 or 2).
    Output(int fd, bool colourTags) : fd_(fd) { pass_.Begin(colourTags); }

    int Fd() const { return fd_; }

    void Add(const char* data, std::size_t size) { pass_.Add(data, size); }
    void End() { pass_.End(); }
    bool Waiting() const { return pass_.Waiting(); }
    bool Full() const { return pass_.Full(); }
    void Abandon() { pass_.Abandon(); }

    // Writes what standard output takes now (poll said it is writable), a
    // pipe's atomic size at a time. Its flags are left as they are: other
    // processes share them.
    void Write()
    {
        while (pass_.Waiting()) {
            std::size_t size = 0;
            const char* data = pass_.Next(PIPE_BUF, &size);
            const ssize_t written = write(fd_, data, size);
            if (written > 0) {
                pass_.Wrote(static_cast<std::size_t>(written));
                // One write per wake-up: a blocking descriptor that took
                // less may not take more without blocking.
                if (static_cast<std::size_t>(written) < size)
                    break;
                pollfd ready{fd_, POLLOUT, 0};
                if (poll(&ready, 1, 0) <= 0 || !(ready.revents & POLLOUT))
                    break;
                continue;
            }
            if (written < 0 &&
                (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            pass_.Abandon();
        }
    }

    // Writes what standard output takes at once, and drops the rest; true
    // when something was dropped.
    bool WriteWhatGoesAtOnce()
    {
        pollfd ready{fd_, POLLOUT, 0};
        if (pass_.Waiting() && poll(&ready, 1, 0) > 0 &&
            (ready.revents & POLLOUT) != 0)
            Write();
        const bool dropped = pass_.Waiting();
        pass_.Abandon();
        return dropped;
    }

    bool EndsMidLine() const { return pass_.EndsMidLine(); }

    bool Drain(double deadline)
    {
        while (pass_.Waiting()) {
            if (toldToEnd != 0)
                return WriteWhatGoesAtOnce();
            int wait = -1;
            if (deadline > 0) {
                const double left = deadline - SecondsSinceStart();
                if (left <= 0)
                    return WriteWhatGoesAtOnce();
                wait = WaitMilliseconds(left);
            }
            pollfd fds[2] = {{signalPipe[0], POLLIN, 0}, {fd_, POLLOUT, 0}};
            const int ready = poll(fds, 2, wait);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return false;
            // The program's end (SIGCHLD) is no interruption.
            if (fds[0].revents != 0)
                TakeInterruptions([](int) {});
            if (fds[1].revents != 0)
                Write();
        }
        return false;
    }

  private:
    int fd_;
    PassThrough pass_;
};

namespace {

// A descriptor of the tool's own, closed with it.
class Descriptor
{
  public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { Reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int Get() const { return fd_; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void Reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Why a spawn could not be set up or done: false, for "return
// SpawnError(...)".
bool SpawnError(std::string* err, const char* call, int error)
{
    return SetError(err, std::string(call) + ": " + std::strerror(error));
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

// posix_spawn's file actions and attributes, destroyed with it: the
// program's standard output, the terminal, its signals and its group.
class SpawnSetup
{
  public:
    ~SpawnSetup()
    {
        if (haveAttributes_)
            posix_spawnattr_destroy(&attributes_);
        if (haveActions_)
            posix_spawn_file_actions_destroy(&actions_);
    }

    // output becomes the program's standard output, and with errorsToo its
    // standard error as well; addTerminal, when not null, gives its group
    // the terminal before it runs.
    bool Prepare(int output, bool errorsToo, AddTerminalAction addTerminal,
                 std::string* err)
    {
        int failed = posix_spawn_file_actions_init(&actions_);
        if (failed != 0)
            return SpawnError(err, "posix_spawn_file_actions_init", failed);
        haveActions_ = true;
        failed = posix_spawnattr_init(&attributes_);
        if (failed != 0)
            return SpawnError(err, "posix_spawnattr_init", failed);
        haveAttributes_ = true;
        failed = posix_spawn_file_actions_adddup2(&actions_, output, 1);
        if (failed == 0 && errorsToo)
            failed = posix_spawn_file_actions_adddup2(&actions_, output, 2);
        if (failed != 0)
            return SpawnError(err, "posix_spawn_file_actions_adddup2", failed);
        if (addTerminal != nullptr && (failed = addTerminal(&actions_, 0)) != 0)
            return SpawnError(err, "posix_spawn_file_actions_addtcsetpgrp_np",
                              failed);
        // The default for every signal this process catches or ignores, no
        // blocked signal, and a process group of its own, so that it can be
        // stopped together with what it starts.
        sigset_t defaults;
        sigset_t none;
        sigemptyset(&defaults);
        sigemptyset(&none);
        for (const int number :
             {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGTTOU})
            if (sigismember(&ignoredOnEntry, number) != 1)
                sigaddset(&defaults, number);
        if ((failed = posix_spawnattr_setsigdefault(&attributes_, &defaults)))
            return SpawnError(err, "posix_spawnattr_setsigdefault", failed);
        if ((failed = posix_spawnattr_setsigmask(&attributes_, &none)))
            return SpawnError(err, "posix_spawnattr_setsigmask", failed);
        if ((failed = posix_spawnattr_setpgroup(&attributes_, 0)))
            return SpawnError(err, "posix_spawnattr_setpgroup", failed);
        if ((failed = posix_spawnattr_setflags(
                 &attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                   POSIX_SPAWN_SETPGROUP)))
            return SpawnError(err, "posix_spawnattr_setflags", failed);
        return true;
    }

    // Starts command[0], looked up on the PATH; 0, or the error number.
    int Spawn(const std::vector<std::string>& command, pid_t* child)
    {
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int failed = posix_spawnp(child, argv[0], &actions_, &attributes_,
                                  argv.data(), environ);
        if (failed == ENOEXEC) {
            // A script without "#!": run by the shell, as execvp does. The
            // shell's exec finds it on the PATH and falls back the same way;
            // the arguments stay arguments.
            char shell[] = "/bin/sh";
            char option[] = "-c";
            char script[] = "exec \"$0\" \"$@\"";
            argv.insert(argv.begin(), {shell, option, script});
            failed = posix_spawn(child, shell, &actions_, &attributes_,
                                 argv.data(), environ);
        }
        return failed;
    }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    bool haveActions_ = false;
    bool haveAttributes_ = false;
};

// The program the tool runs, which leads its process group, and the read end
// of the pipe of its standard output (and error). A program still there
// when this goes away is ended and reaped.
class Program
{
  public:
    explicit Program(const Terminal& terminal) : terminal_(terminal) {}
    ~Program()
    {
        if (pid_ > 0 && !reaped_)
            Finish(true);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the program; with errorsToo, its standard error is the one
    // pipe of its standard output too, so that the pipe holds both in the
    // order they were written; else it is the tool's.
    bool Start(const std::vector<std::string>& command, bool errorsToo,
               std::string* err)
    {
        Descriptor readEnd;
        Descriptor writeEnd;
        if (!OpenPipe(readEnd, writeEnd, err))
            return false;
        const AddTerminalAction addTerminal = TerminalAction();
        const bool terminalBefore = terminal_.Owned() && addTerminal != nullptr;
        SpawnSetup setup;
        if (!setup.Prepare(writeEnd.Get(), errorsToo,
                           terminalBefore ? addTerminal : nullptr, err))
            return false;
        const int failed = setup.Spawn(command, &pid_);
        writeEnd.Reset();
        if (failed != 0) {
            pid_ = 0;
            notFound_ = failed == ENOENT;
            return SetError(err, std::strerror(failed));
        }
        output_.Reset(readEnd.Release());
        if (!terminalBefore && terminal_.Owned()) {
            // Without the spawn action: given now, and woken should the
            // program have touched the terminal before.
            terminal_.GiveTo(pid_);
            killpg(pid_, SIGCONT);
        }
        return true;
    }

    int Output() const { return output_.Get(); }

    // After a failed Start: whether the program was not found.
    bool NotFound() const { return notFound_; }

    void AskToEnd() const
    {
        Signal(SIGTERM);
        Signal(SIGCONT);
    }
    void ForceEnd() const { Signal(SIGKILL); }

    // Tells policy once the program has ended. A stopped program (SIGTSTP,
    // SIGTTIN, SIGTTOU) would never end: it is reported and ended.
    void Watch(StopPolicy& policy, double now)
    {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid_), &info,
                   WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0) {
            // Gone without a trace (reaped elsewhere): it has ended.
            if (errno == ECHILD)
                policy.ProgramEnded(now);
            return;
        }
        if (info.si_pid != pid_)
            return;
        if (info.si_code == CLD_STOPPED && !stopped_) {
            stopped_ = true;
            stoppedBy_ = static_cast<unsigned long>(info.si_status);
            terminal_.TakeBack();
            Signal(SIGKILL);
            Signal(SIGCONT);
        } else if (info.si_code != CLD_STOPPED &&
                   info.si_code != CLD_CONTINUED) {
            policy.ProgramEnded(now);
        }
    }

    // Takes the terminal back, ends the program's group first when endFirst
    // (or when it was stopped), reaps it and says how it ended.
    ProgramEnd Finish(bool endFirst)
    {
        terminal_.TakeBack();
        if (endFirst || stopped_) {
            Signal(SIGKILL);
            Signal(SIGCONT);
        }
        int status = 0;
        pid_t reaped;
        while ((reaped = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
        }
        const int error = errno;
        reaped_ = true;
        if (reaped != pid_)
            return {ProgramEnd::How::Lost, 0,
                    std::string("waitpid: ") + std::strerror(error)};
        if (stopped_)
            return {ProgramEnd::How::Stopped, stoppedBy_, {}};
        if (WIFSIGNALED(status))
            return {ProgramEnd::How::Signal,
                    static_cast<unsigned long>(WTERMSIG(status)),
                    {}};
        return {ProgramEnd::How::Exited,
                static_cast<unsigned long>(WEXITSTATUS(status)),
                {}};
    }

  private:
    // To the whole group. The leader is reaped only at the end, so that its
    // group ID cannot have been taken by another.
    void Signal(int number) const { killpg(pid_, number); }

    // A pipe whose ends only this tool holds, until the write end is
    // given to the program.
    static bool OpenPipe(Descriptor& readEnd, Descriptor& writeEnd,
                         std::string* err)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return SpawnError(err, "pipe", errno);
        readEnd.Reset(fds[0]);
        writeEnd.Reset(fds[1]);
        if (!CloseOnExec(fds[0]) || !CloseOnExec(fds[1]))
            return SpawnError(err, "fcntl", errno);
        return true;
    }

    const Terminal& terminal_;
    Descriptor output_;
    pid_t pid_ = 0;
    bool reaped_ = false;
    bool stopped_ = false;
    bool notFound_ = false;
    unsigned long stoppedBy_ = 0;
};

// A run's or a log's waits: poll over the input, the signal pipe and
// (with a program) the tool's standard output for the pass-through.
class PosixWaits : public RunWaits
{
  public:
    PosixWaits(int input, Program* program, ProgramRun::Output* output)
        : input_(input), program_(program), output_(output)
    {
    }

    void WatchProgram(StopPolicy& policy, double now) override
    {
        if (program_ != nullptr)
            program_->Watch(policy, now);
    }
    void AskToEnd() override { program_->AskToEnd(); }
    void ForceEnd() override { program_->ForceEnd(); }
    bool PassThroughFull() override
    {
        return output_ != nullptr && output_->Full();
    }
    void AbandonPassThrough() override { output_->Abandon(); }

    void WaitForEvents(StopPolicy& policy, const Events& events) override
    {
        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {signalPipe[0], POLLIN, 0};
        const auto watch = [&](int fd, short what) {
            fds[count] = {fd, what, 0};
            return static_cast<int>(count++);
        };
        const bool outputFull = output_ != nullptr && output_->Full();
        const int inputAt =
            !policy.InputHasEnded() && !outputFull ? watch(input_, POLLIN) : -1;
        const int outputAt = output_ != nullptr && output_->Waiting()
                                 ? watch(output_->Fd(), POLLOUT)
                                 : -1;
        const int ready = poll(
            fds, count,
            WaitMilliseconds(policy.WaitSeconds(SecondsSinceStart(), kTick)));
        const double now = SecondsSinceStart();
        if (ready < 0 && errno != EINTR) {
            policy.Unreadable();
            return;
        }
        if (ready <= 0) {
            events.idle(now);
            return;
        }
        const auto woke = [&](int at) {
            return at >= 0 && fds[at].revents != 0;
        };
        if (woke(0))
            TakeInterruptions(
                [&](int number) { policy.Interrupted(number, now); });
        if (woke(outputAt))
            output_->Write();
        if (woke(inputAt))
            Read(policy, events, now);
    }

  private:
    // Reads what the input holds and hands it on; running a program, it
    // goes to the pass-through too, written when standard output can take
    // it.
    void Read(StopPolicy& policy, const Events& events, double now)
    {
        char chunk[kReadSize];
        const ssize_t got = read(input_, chunk, sizeof chunk);
        if (got > 0) {
            if (output_ != nullptr)
                output_->Add(chunk, static_cast<std::size_t>(got));
            events.input(chunk, static_cast<std::size_t>(got), now);
            policy.InputRead(static_cast<std::size_t>(got), now);
        } else if (got == 0) {
            policy.InputEnded();
            if (output_ != nullptr)
                output_->End();
        } else if (errno != EINTR && errno != EAGAIN) {
            policy.Unreadable();
        }
    }

    int input_;
    Program* program_;
    ProgramRun::Output* output_;
};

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
    sigemptyset(&ignoredOnEntry);
    for (const int number : kCaught) {
        struct sigaction before;
        if (sigaction(number, nullptr, &before) == 0 &&
            before.sa_handler == SIG_IGN) {
            sigaddset(&ignoredOnEntry, number);
            continue;
        }
        sigaction(number, &action, nullptr);
    }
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
    PosixWaits waits(fd, nullptr, nullptr);
    StopPolicy policy(0, false, SecondsSinceStart());
    ReadUntilStopped(waits, policy, events);
    RunResult result;
    result.stop = policy.Reason();
    return result;
}

ProgramRun::ProgramRun(bool colourTags, bool errorsToo)
    : output_(std::make_unique<Output>(1, colourTags)), errorsToo_(errorsToo)
{
}

ProgramRun::~ProgramRun() = default;

RunResult ProgramRun::Run(const std::vector<std::string>& command,
                          double timeout, const Events& events)
{
    const Terminal terminal;
    Program program(terminal);
    std::string err;
    RunResult result;
    if (!program.Start(command, errorsToo_, &err)) {
        result.end = {ProgramEnd::How::NotStarted,
                      program.NotFound() ? kNotFound : kCannotRun, err};
        return result;
    }
    PosixWaits waits(program.Output(), &program, output_.get());
    StopPolicy policy(timeout, true, SecondsSinceStart());
    ReadUntilStopped(waits, policy, events);
    result.stop = policy.Reason();
    result.end = program.Finish(!policy.Done());
    // Told to end, the tool waits for no reader.
    if (result.stop.why == StopReason::Why::Interrupted)
        output_->WriteWhatGoesAtOnce();
    return result;
}

bool ProgramRun::Drain(double deadline)
{
    return output_->Drain(deadline);
}

bool ProgramRun::EndedMidLine() const
{
    return output_->EndsMidLine();
}

bool SayOnStandardError(const std::string& text, double deadline)
{
    ProgramRun::Output errors(2, false);
    errors.Add(text.data(), text.size());
    errors.End();
    return !errors.Drain(deadline);
}

bool OutputAndErrorsShareAFile()
{
    struct stat out;
    struct stat err;
    return fstat(1, &out) == 0 && fstat(2, &err) == 0 &&
           out.st_dev == err.st_dev && out.st_ino == err.st_ino;
}

bool TerminalShowsColour(int fd)
{
    return isatty(fd) == 1;
}

} // namespace zupsysodt::report
