// A signal at every instruction of a check (Linux, x86-64): a child that
// the test traces is stepped through one check, and for each instruction
// of it a fresh child gets SIGUSR1 right before that instruction, from a
// handler that checks too. Every line must arrive whole and once, stdio's
// held bytes once and before the check's line, and the return code must
// count both checks. A signal right as the write's system call returns is
// the common case: the kernel delivers one that comes while the call is in
// the kernel there.
#include "support/ChildProcess.h"
#include "support/HostStates.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <pthread.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

// Why the instructions are not stepped here, if they are not.
#if !defined(__x86_64__) || !defined(__linux__)
#  define ZUPSYSODT_NO_STEPS "steps x86-64 instructions"
#elif defined(ZUPSYSODT_TSAN)
#  define ZUPSYSODT_NO_STEPS                                                   \
    "ThreadSanitizer defers a signal to its own safe points"
#elif defined(ZUPSYSODT_ASAN)
#  define ZUPSYSODT_NO_STEPS                                                   \
    "AddressSanitizer's fake stacks and signal handlers"
#endif

namespace {

#if !defined(ZUPSYSODT_NO_STEPS)

using zupsysodt_test::EndAtOnce;
using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::Line;
using zupsysodt_test::MoveFd;
using zupsysodt_test::ReadAll;

struct StepCase
{
    const char* name;
    bool mainPasses;
    bool handlerPasses;
    bool hostBytes; // "host" left unflushed in stdio's buffer first
    bool group;     // the check inside the host's flockfile
    int flags;      // the handler's: SA_ONSTACK, SA_RESTART
    bool thread;    // a second thread, idle: the write is cancellable
};

const StepCase* current = nullptr;

void CheckFromHandler(int)
{
    ZUPSysOdtEvaluateReturnCode(current->handlerPasses, "handler");
}

std::atomic<long> idleThread{0};

// Whether the thread sleeps in the kernel (its state in /proc).
bool Asleep(long thread)
{
    const std::string path =
        "/proc/self/task/" + std::to_string(thread) + "/stat";
    std::FILE* const file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return false;
    char stat[512] = {};
    const std::size_t got = std::fread(stat, 1, sizeof stat - 1, file);
    std::fclose(file);
    const char* const end = std::strrchr(stat, ')');
    return got > 0 && end != nullptr && end[1] == ' ' && end[2] == 'S';
}

// A second thread that sleeps for good, asleep before the check is traced:
// untraced, it must run none of the code the breakpoints go into.
bool StartIdleThread()
{
    pthread_t idle;
    if (pthread_create(
            &idle, nullptr,
            [](void*) -> void* {
                idleThread.store(syscall(SYS_gettid));
                for (;;)
                    pause();
            },
            nullptr) != 0)
        return false;
    for (int tries = 0; tries < 5000; ++tries) {
        const long thread = idleThread.load();
        if (thread != 0 && Asleep(thread))
            return true;
        usleep(1000);
    }
    return false;
}

// The traced child: stops, makes the one check, stops again, and ends with
// the return code.
[[noreturn]] void Child(int out)
{
    MoveFd(out, 1);
    struct sigaction action
    {
    };
    action.sa_handler = CheckFromHandler;
    action.sa_flags = current->flags;
    static char alternate[64 * 1024];
    const stack_t stack{alternate, 0, sizeof alternate};
    if ((current->flags & SA_ONSTACK) != 0 && sigaltstack(&stack, nullptr) != 0)
        EndAtOnce(101);
    sigaction(SIGUSR1, &action, nullptr);
    if (current->thread && !StartIdleThread())
        EndAtOnce(102);
    // Every first use (the symbols, stdout's buffer) before the check.
    ZUPSysOdtEvaluateReturnCode(true, "warm");
    if (current->hostBytes)
        std::fputs("host", stdout);
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
        EndAtOnce(100);
    raise(SIGSTOP);
    if (current->group)
        flockfile(stdout);
    ZUPSysOdtEvaluateReturnCode(current->mainPasses, "main");
    if (current->group)
        funlockfile(stdout);
    raise(SIGSTOP);
    EndAtOnce(ZUPSysOdtEvaluateFinalReturnCode());
}

struct Traced
{
    pid_t pid = -1;
    int output = -1;
};

// A child stopped at its first SIGSTOP.
Traced Start()
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        close(fds[0]);
        Child(fds[1]);
    }
    close(fds[1]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status) ||
        WSTOPSIG(status) != SIGSTOP) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

user_regs_struct Registers(pid_t pid)
{
    user_regs_struct registers{};
    ptrace(PTRACE_GETREGS, pid, nullptr, &registers);
    return registers;
}

bool Wait(pid_t pid, int* status)
{
    return waitpid(pid, status, 0) == pid && WIFSTOPPED(*status);
}

// Lets the child run until it is about to run the instruction at pc for
// the (hits + 1)th time, by a breakpoint put there and taken away at each
// stop.
bool RunTo(pid_t pid, std::uintptr_t pc, int hits)
{
    const long word = ptrace(PTRACE_PEEKTEXT, pid, pc, nullptr);
    const long trap = static_cast<long>(
        (static_cast<unsigned long>(word) & ~0xffUL) | 0xccUL);
    for (int hit = 0;; ++hit) {
        int status = 0;
        ptrace(PTRACE_POKETEXT, pid, pc, trap);
        ptrace(PTRACE_CONT, pid, nullptr, nullptr);
        const bool stopped = Wait(pid, &status);
        ptrace(PTRACE_POKETEXT, pid, pc, word);
        if (!stopped || WSTOPSIG(status) != SIGTRAP)
            return false;
        user_regs_struct registers = Registers(pid);
        registers.rip = pc;
        ptrace(PTRACE_SETREGS, pid, nullptr, &registers);
        if (hit == hits)
            return true;
        ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr);
        if (!Wait(pid, &status))
            return false;
    }
}

// Reads all the child wrote, lets it end, and says what is wrong: the
// lines once each, the handler's before or after the check's (which takes
// the host's bytes with it, unless the handler's call took them first).
std::string Finish(const Traced& child, int code)
{
    ptrace(PTRACE_DETACH, child.pid, nullptr, nullptr);
    kill(child.pid, SIGCONT);
    const std::string got = ReadAll(child.output);
    close(child.output);
    int status = 0;
    waitpid(child.pid, &status, 0);
    std::string wrong;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != code)
        wrong += "ended with status " + std::to_string(status) + "; ";
    const std::string host = current->hostBytes ? "host" : "";
    const std::string check = Line("main", current->mainPasses ? kOk : kFailed);
    const std::string handler =
        Line("handler", current->handlerPasses ? kOk : kFailed);
    const std::string warm = Line("warm", kOk);
    const bool right = got == warm + host + check + handler ||
                       got == warm + handler + host + check ||
                       got == warm + host + handler + check;
    if (!right)
        wrong += "got '" + got + "'";
    return wrong;
}

// The instructions the child runs from its first stop to its second, and
// where its check begins and returns.
struct Path
{
    std::vector<std::uintptr_t> pcs;
    std::size_t first = 0;
    std::size_t last = 0;
};

std::string Trace(Path* path)
{
    const Traced child = Start();
    if (child.pid < 0)
        return "no traced child (is ptrace refused?)";
    const auto entry =
        reinterpret_cast<std::uintptr_t>(&ZUPSysOdtEvaluateReturnCode);
    std::uintptr_t back = 0;
    for (int status = 0;;) {
        const user_regs_struct registers = Registers(child.pid);
        const std::uintptr_t pc = registers.rip;
        if (pc == entry && back == 0) {
            path->first = path->pcs.size();
            back = static_cast<std::uintptr_t>(
                ptrace(PTRACE_PEEKDATA, child.pid, registers.rsp, nullptr));
        } else if (pc == back && path->last == 0) {
            path->last = path->pcs.size();
        }
        path->pcs.push_back(pc);
        if (path->pcs.size() > 1000000)
            return "no second stop";
        ptrace(PTRACE_SINGLESTEP, child.pid, nullptr, nullptr);
        if (!Wait(child.pid, &status))
            return "ended while stepped";
        if (WSTOPSIG(status) == SIGSTOP)
            break;
    }
    Finish(child, 0);
    if (path->last == 0)
        return "the check not found";
    return "";
}

// Checks, each with a signal right before each of its instructions (some
// thousand each): a failure the handler reports, a failure after the
// host's unflushed bytes, a check inside the host's flockfile group, a
// handler on an alternate stack or one whose interrupted system calls the
// kernel restarts, and a check beside a second thread (where the write is
// a cancellation point). The handler's line may come before or after the
// check's, never inside it, and none is lost or comes twice.
TEST(Signals, ASignalAtEveryInstructionOfACheck)
{
    ZUPSYSODT_NEEDS_SHARED_BUFFER();
    const StepCase cases[] = {
        {"a failure from the handler", true, false, false, false, 0, false},
        {"a failure after the host's held bytes", false, true, true, false, 0,
         false},
        {"a check inside the host's flockfile", true, true, false, true, 0,
         false},
        {"a handler on an alternate stack", false, true, true, false,
         SA_ONSTACK, false},
        {"a handler installed with SA_RESTART", true, false, true, false,
         SA_RESTART, false},
        {"a check beside a second thread", false, true, true, false, 0, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        const int code = c.mainPasses && c.handlerPasses ? 0 : 1;
        Path path;
        const std::string traced = Trace(&path);
        ASSERT_EQ(traced, "");
        int failures = 0;
        for (std::size_t k = path.first; k <= path.last; ++k) {
            int hits = 0;
            for (std::size_t j = 0; j < k; ++j)
                hits += path.pcs[j] == path.pcs[k] ? 1 : 0;
            const Traced child = Start();
            ASSERT_GT(child.pid, 0);
            std::string wrong;
            int status = 0;
            if (!RunTo(child.pid, path.pcs[k], hits))
                wrong = "not stopped at the instruction; ";
            else if (ptrace(PTRACE_CONT, child.pid, nullptr, SIGUSR1) != 0 ||
                     !Wait(child.pid, &status) || WSTOPSIG(status) != SIGSTOP)
                wrong = "no second stop; ";
            wrong += Finish(child, code);
            if (!wrong.empty() && ++failures <= 5)
                ADD_FAILURE()
                    << "signal before instruction " << k - path.first << " of "
                    << path.last - path.first << ": " << wrong;
        }
        EXPECT_EQ(failures, 0);
    }
}

#else

TEST(Signals, ASignalAtEveryInstructionOfACheck)
{
    GTEST_SKIP() << ZUPSYSODT_NO_STEPS;
}

#endif

} // namespace
