// Reading a log, or running a program and reading its standard output,
// while watching for the tool's own interruption, a time limit and output
// held open after the program ended. One stop policy for every platform
// (StopPolicy); the platforms' own code is in RunPosix.cpp and
// RunWindows.cpp.
#ifndef ZUPSYSODTREPORT_RUN_H
#define ZUPSYSODTREPORT_RUN_H

#include "RunEnd.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zupsysodt::report {

// How long a program has to end after it was asked to, before it is ended
// by force; how long reading goes on after the program was ended by force.
constexpr double kStopGrace = 2.0;
constexpr double kDrainAfterForce = 1.0;

// How often the run wakes without input; how much of the program's output
// may wait for a slow reader of the pass-through before reading pauses;
// how much of it one read takes.
constexpr double kTick = 0.1;
constexpr std::size_t kPassThroughLimit = 1 << 20;
constexpr std::size_t kReadSize = 1 << 16;

// Catches SIGTERM, SIGINT and SIGHUP (on Windows the console's control
// events), which from then on stop the reading; one that came in ignored
// (nohup) stays ignored, for the program too. Call it first. Standard
// input, output and error that are closed are opened on the null device
// first, so that no descriptor of the tool's own takes their place; it
// returns false when standard input was closed.
bool PrepareProcess();

struct Events
{
    // Each piece of input as it arrives, and when (seconds since start).
    std::function<void(const char*, std::size_t, double)> input;
    // Called when no input has come for a while.
    std::function<void(double)> idle;
};

// Reads a log until its end, or until the tool is interrupted.
RunResult ReadLog(int fd, const Events& events);

// A run of a program. It owns the program's output on its way to the
// tool's standard output (the pass-through) for as long as it lives, and
// leaves nothing behind for the next run.
class ProgramRun
{
  public:
    // With colourTags, the tags in the pass-through are coloured
    // (TagColours). With errorsToo the program's standard error is the one
    // pipe of its standard output too: the input holds both, in the order
    // the program wrote them; else it is the tool's.
    explicit ProgramRun(bool colourTags, bool errorsToo = false);
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    // Runs command[0] (looked up on the PATH) with the other elements as
    // its arguments, no shell in between, in a process group of its own (on
    // Windows a job); its output is passed through to the tool's standard
    // output as it comes, without ever holding up the tool's own decisions.
    // Standard input (and standard error, unless errorsToo) are the tool's;
    // on a terminal the program gets the terminal. timeout is seconds, or
    // 0 for none.
    RunResult Run(const std::vector<std::string>& command, double timeout,
                  const Events& events);

    // Waits until standard output has taken what the program wrote, the
    // tool is interrupted, or deadline (seconds since the start; 0 for
    // none) has come. True when the deadline dropped what the reader had
    // not taken.
    bool Drain(double deadline);
    // Whether the program's output ended inside a line.
    bool EndedMidLine() const;

    class Output; // the platform's pass-through

  private:
    std::unique_ptr<Output> output_; // to standard output
    bool errorsToo_;
};

// Whether the tool's descriptor fd (1 or 2) is a terminal that shows
// colour: on Windows, a console that takes escape sequences (virtual
// terminal processing, switched on here where it can be).
bool TerminalShowsColour(int fd);

// Writes the tool's own words to its standard error with a pass-through's
// care (on POSIX): a stalled reader holds it up until deadline (seconds
// since the start) at most, a non-blocking descriptor is waited out, and
// once the tool was told to end (SIGTERM, SIGINT, SIGHUP, at any time
// before) only what goes at once is written. False when some was dropped.
bool SayOnStandardError(const std::string& text, double deadline);
// Whether the tool's standard output and error are one file (a terminal,
// or 2>&1), where its words must start a line of their own.
bool OutputAndErrorsShareAFile();

// When to ask the program to end, end it by force, and stop reading: the
// same on every platform.
class StopPolicy
{
  public:
    enum class Step { Wait, AskToEnd, ForceEnd, StopReading };

    StopPolicy(double timeout, bool program, double now);

    void InputEnded() { inputEnded_ = true; }
    // size bytes of input came at now: once the program has ended, the
    // run is stopped past kReadAfterEnd of them.
    void InputRead(std::size_t size, double now);
    void ProgramEnded(double now);
    void Interrupted(int signal, double now);
    void Unreadable();

    // What to do now; each step is returned once.
    Step Next(double now);
    bool InputHasEnded() const { return inputEnded_; }
    // Whether the input and the program have both ended.
    bool Done() const { return inputEnded_ && (programEnded_ || !program_); }
    // Takes the step that is due, through the platform's ways to ask the
    // program to end and to end it by force; false once reading must stop.
    template <class Ask, class Force>
    bool TakeStep(double now, Ask askToEnd, Force forceEnd)
    {
        switch (Next(now)) {
        case Step::AskToEnd:
            askToEnd();
            break;
        case Step::ForceEnd:
            forceEnd();
            break;
        case Step::StopReading:
            return false;
        case Step::Wait:
            break;
        }
        return true;
    }
    // Whether the run is being stopped.
    bool Stopping() const { return reason_.why != StopReason::Why::None; }
    // Seconds until the policy may take its next step, at most tick.
    double WaitSeconds(double now, double tick) const;
    StopReason Reason() const { return reason_; }

  private:
    void Stop(StopReason::Why why, double now);

    double timeout_;
    bool program_;
    double begun_;
    bool inputEnded_ = false;
    bool programEnded_ = false;
    double programEndedAt_ = 0;
    std::size_t readAfterEnd_ = 0;
    StopReason reason_;
    enum class Phase { Running, Asked, Forced, Finished };
    Phase phase_ = Phase::Running;
    double stoppedAt_ = 0; // when the current phase began
    bool stepDue_ = false; // the phase's step not yet returned
};

// What the loop of one run waits on and acts through, per platform and
// mode: the program, where one runs, and the input.
class RunWaits
{
  public:
    virtual ~RunWaits() = default;
    // Tells the policy once the program has ended.
    virtual void WatchProgram(StopPolicy& policy, double now) = 0;
    virtual void AskToEnd() = 0;
    virtual void ForceEnd() = 0;
    // Whether more of the program's output waits for a reader than may
    // (kPassThroughLimit); and giving up what waits.
    virtual bool PassThroughFull() = 0;
    virtual void AbandonPassThrough() = 0;
    // Waits until something happens or the policy's next step is due, and
    // takes it: input handed on (to the pass-through too) or its end, an
    // interruption or the program's end told to the policy, the
    // pass-through written; when nothing came, events.idle.
    virtual void WaitForEvents(StopPolicy& policy, const Events& events) = 0;
};

// The one loop of every run and every log: takes the policy's steps and
// the platform's events until the reading must stop.
void ReadUntilStopped(RunWaits& waits, StopPolicy& policy,
                      const Events& events);

} // namespace zupsysodt::report

#endif
