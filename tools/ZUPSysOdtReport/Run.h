// Reading a log, or running a program and reading its standard output,
// while watching for the tool's own interruption and for a time limit.
#ifndef ZUPSYSODTREPORT_RUN_H
#define ZUPSYSODTREPORT_RUN_H

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace report_tool {

// How long a program has to end after it was asked to (SIGTERM), before it
// is killed; and how long its output may stay open after it has ended.
constexpr double kStopGrace = 2.0;
constexpr double kHeldOutputGrace = 1.0;

// Catches SIGTERM, SIGINT and SIGHUP (on Windows the console's control
// events), which from then on stop the reading; call it first.
void CatchInterruptions();

// Seconds since the tool started.
double Elapsed();

struct Watch
{
    double timeout = 0; // seconds of the program's run; 0 for none
    // Each piece of input as it arrives, and when.
    std::function<void(const char*, std::size_t, double)> input;
    // Called when no input has come for a while.
    std::function<void(double)> idle;
};

struct Ending
{
    enum class Kind { Exited, Signal, Exception, NotStarted };
    Kind kind = Kind::Exited;
    unsigned long code = 0; // exit code, signal number or exception code
    std::string error;      // why it did not start
};

// Why the reading stopped before the input ended by itself.
struct Stop
{
    enum class Why { None, Interrupted, TimedOut, OutputHeld, Unreadable };
    Why why = Why::None;
    int signal = 0; // the signal that interrupted the tool
};

struct Outcome
{
    Ending ending; // of the program run
    Stop stop;
};

// Reads the log until its end, or until the tool is interrupted.
Outcome ReadLog(std::FILE* log, const Watch& watch);

// Runs command[0] (looked up on the PATH) with the other elements as its
// arguments, no shell in between, in a process group of its own (on
// Windows a job). Standard input and standard error are the caller's. On an
// interruption, a time limit or output held open after the program ended,
// the group is asked to end, then killed after kStopGrace.
Outcome Run(const std::vector<std::string>& command, const Watch& watch);

} // namespace report_tool

#endif
