// How a run ended, as the verdict reads it: how the program ended, and why
// the reading stopped before the input ended by itself.
#ifndef ZUPSYSODTREPORT_RUNEND_H
#define ZUPSYSODTREPORT_RUNEND_H

#include <cstddef>
#include <string>

namespace zupsysodt::report {

// How long the program's output may stay open after it has ended, and how
// much of it is read in that time: a process left behind that writes
// without end costs no more.
constexpr double kHeldOutputGrace = 1.0;
constexpr std::size_t kReadAfterEnd = std::size_t(1) << 20;

// The statuses of a program that was found but could not be run, and of one
// not found, as timeout(1), env(1) and nohup(1) give them.
constexpr unsigned long kCannotRun = 126;
constexpr unsigned long kNotFound = 127;

// How the program ended.
struct ProgramEnd
{
    // Lost: it ran, but how it ended could not be learned (its reap
    // failed).
    enum class How { Exited, Signal, Exception, Stopped, NotStarted, Lost };
    How how = How::Exited;
    // Its exit code, signal number or exception code; for one not started,
    // kNotFound or kCannotRun.
    unsigned long code = 0;
    std::string error; // why it did not start, or was lost
};

// Why the reading stopped before the input ended by itself.
struct StopReason
{
    // OutputHeld: open past kHeldOutputGrace after the program ended;
    // OutputFlooded: more than kReadAfterEnd bytes came in that time.
    enum class Why {
        None,
        Interrupted,
        TimedOut,
        OutputHeld,
        OutputFlooded,
        Unreadable
    };
    Why why = Why::None;
    int signal = 0; // the signal that interrupted the tool
};

struct RunResult
{
    ProgramEnd end; // of the program run
    StopReason stop;
};

} // namespace zupsysodt::report

#endif
