/*
 * Turns what happens during a run into the steps that stop it, and drives the loop that carries
 * them out. Events record state or begin a stop; Next compares that state with the clock and hands
 * out the step that is due, while WaitSeconds cuts the sleep short for the next deadline.
 */
#include "Run.h"

#include "Clock.h"

namespace zupsysodt::report {

StopPolicy::StopPolicy(double timeout, bool program, double now)
    : timeout_(timeout), program_(program), begun_(now)
{
}

void StopPolicy::ProgramEnded(double now)
{
    // The end may be reported again on each round, so the first time is kept; otherwise the grace
    // for held output would keep starting anew.
    if (!programEnded_)
        programEndedAt_ = now;
    programEnded_ = true;
}

void StopPolicy::InputRead(std::size_t size, double now)
{
    if (!programEnded_ || phase_ != Phase::Running || !program_)
        return;
    // Output left in the pipe is still accepted, up to and including the limit.
    readAfterEnd_ += size;
    if (readAfterEnd_ > kReadAfterEnd)
        Stop(StopReason::Why::OutputFlooded, now);
}

void StopPolicy::Interrupted(int signal, double now)
{
    if (phase_ == Phase::Running) {
        reason_.signal = signal;
        Stop(StopReason::Why::Interrupted, now);
    } else if (phase_ == Phase::Asked) {
        // Asked twice: no more grace.
        phase_ = Phase::Forced;
        stoppedAt_ = now;
        stepDue_ = true;
    }
}

// The phase stays as it was: a program still running is waited for, since Done needs its end too.
// An earlier reason is kept.
void StopPolicy::Unreadable()
{
    inputEnded_ = true;
    if (reason_.why == StopReason::Why::None)
        reason_.why = StopReason::Why::Unreadable;
}

void StopPolicy::Stop(StopReason::Why why, double now)
{
    reason_.why = why;
    // Without a program, or once it has ended, there is nobody to ask.
    phase_ = program_ ? Phase::Asked : Phase::Finished;
    stoppedAt_ = now;
    stepDue_ = true;
}

// With a limit of 10 seconds and a start at 3, a program that does not end is asked at 13 and
// forced at 15, and reading stops at 16.
StopPolicy::Step StopPolicy::Next(double now)
{
    if (phase_ == Phase::Running && program_) {
        if (timeout_ > 0 && now - begun_ >= timeout_)
            Stop(StopReason::Why::TimedOut, now);
        else if (programEnded_ && !inputEnded_ &&
                 now - programEndedAt_ >= kHeldOutputGrace)
            Stop(StopReason::Why::OutputHeld, now);
    }
    // A step not yet returned holds the phase, so a late call cannot skip it.
    if (phase_ == Phase::Asked && !stepDue_ && now - stoppedAt_ >= kStopGrace) {
        phase_ = Phase::Forced;
        stoppedAt_ = now;
        stepDue_ = true;
    }
    if (phase_ == Phase::Forced && !stepDue_ &&
        now - stoppedAt_ >= kDrainAfterForce) {
        phase_ = Phase::Finished;
        stepDue_ = true;
    }
    if (!stepDue_)
        return Step::Wait;
    stepDue_ = false;
    switch (phase_) {
    case Phase::Asked:
        return Step::AskToEnd;
    case Phase::Forced:
        return Step::ForceEnd;
    case Phase::Finished:
        return Step::StopReading;
    case Phase::Running:
        break;
    }
    return Step::Wait;
}

double StopPolicy::WaitSeconds(double now, double tick) const
{
    double wait = tick;
    // Deadlines only shorten the wait: 0.04 seconds before one, a tick of 0.1 becomes 0.04.
    const auto until = [&](double deadline) {
        if (deadline - now < wait)
            wait = deadline - now;
    };
    if (phase_ == Phase::Running && program_ && timeout_ > 0)
        until(begun_ + timeout_);
    if (phase_ == Phase::Running && programEnded_ && !inputEnded_)
        until(programEndedAt_ + kHeldOutputGrace);
    if (phase_ == Phase::Asked)
        until(stoppedAt_ + kStopGrace);
    if (phase_ == Phase::Forced)
        until(stoppedAt_ + kDrainAfterForce);
    return wait < 0 ? 0 : wait;
}

void ReadUntilStopped(RunWaits& waits, StopPolicy& policy, const Events& events)
{
    for (;;) {
        // The program's end is told first, so that Done sees it in this round and the loop returns
        // without another wait.
        const double now = SecondsSinceStart();
        if (!policy.Done())
            waits.WatchProgram(policy, now);
        const bool goOn = policy.TakeStep(
            now, [&] { waits.AskToEnd(); }, [&] { waits.ForceEnd(); });
        // While the run stops, a reader that takes the output gets it to the
        // end; one that stalls (the backlog is full) holds up no reading.
        if (policy.Stopping() && waits.PassThroughFull())
            waits.AbandonPassThrough();
        if (!goOn || policy.Done())
            return;
        waits.WaitForEvents(policy, events);
    }
}

} // namespace zupsysodt::report
