/*
 * Decides when a run must be cut short and which step comes next, working only from times the
 * caller passes in. Events record state, Next turns it into at most one step per call, and
 * WaitSeconds bounds the sleep until the nearest deadline. With a program, a stop goes from Asked
 * through Forced to Finished; without one it is Finished at once.
 */
#include "Run.h"

namespace zupsysodt::report {

StopPolicy::StopPolicy(double limit, bool withProgram, double now)
    : timeout(limit), program(withProgram), begun(now)
{
}

void StopPolicy::ProgramEnded(double now)
{
    // Only the first report sets the time; repeated ones would keep pushing the held-output
    // deadline back.
    if (!programEnded)
        programEndedAt = now;
    programEnded = true;
}

void StopPolicy::Interrupted(int signal, double now)
{
    if (phase == Phase::Running) {
        reason.signal = signal;
        Stop(StopReason::Why::Interrupted, now);
    } else if (phase == Phase::Asked) {
        // Asked twice: no more grace.
        phase = Phase::Forced;
        stoppedAt = now;
        stepDue = true;
    }
}

void StopPolicy::Unreadable()
{
    // Ending the input also rules out a later OutputHeld stop.
    inputEnded = true;
    if (reason.why == StopReason::Why::None)
        reason.why = StopReason::Why::Unreadable;
}

void StopPolicy::Stop(StopReason::Why why, double now)
{
    reason.why = why;
    // Without a program, or once it has ended, there is nobody to ask.
    phase = program ? Phase::Asked : Phase::Finished;
    stoppedAt = now;
    stepDue = true;
}

StopPolicy::Step StopPolicy::Next(double now)
{
    if (phase == Phase::Running && program) {
        if (timeout > 0 && now - begun >= timeout)
            Stop(StopReason::Why::TimedOut, now);
        else if (programEnded && !inputEnded &&
                 now - programEndedAt >= kHeldOutputGrace)
            Stop(StopReason::Why::OutputHeld, now);
    }
    // A pending step is handed out before its grace can expire, however late the call: asked at
    // 10.0, forced from 12.0 on.
    if (phase == Phase::Asked && !stepDue && now - stoppedAt >= kStopGrace) {
        phase = Phase::Forced;
        stoppedAt = now;
        stepDue = true;
    }
    if (phase == Phase::Forced && !stepDue &&
        now - stoppedAt >= kDrainAfterForce) {
        phase = Phase::Finished;
        stepDue = true;
    }
    if (!stepDue)
        return Step::Wait;
    stepDue = false;
    switch (phase) {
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
    const auto until = [&](double deadline) {
        if (deadline - now < wait)
            wait = deadline - now;
    };
    if (phase == Phase::Running && program && timeout > 0)
        until(begun + timeout);
    if (phase == Phase::Running && programEnded && !inputEnded)
        until(programEndedAt + kHeldOutputGrace);
    if (phase == Phase::Asked)
        until(stoppedAt + kStopGrace);
    if (phase == Phase::Forced)
        until(stoppedAt + kDrainAfterForce);
    // A missed deadline means no wait: with a limit at 5.0 and a tick of 0.1, 4.96 gives 0.04 and
    // 5.2 gives 0.
    return wait < 0 ? 0 : wait;
}

} // namespace zupsysodt::report
