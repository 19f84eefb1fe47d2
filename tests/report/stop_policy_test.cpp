// When a run is stopped: the stop policy on made-up times, step by step.
#include "Run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using zupsysodt::report::kDrainAfterForce;
using zupsysodt::report::kHeldOutputGrace;
using zupsysodt::report::kReadAfterEnd;
using zupsysodt::report::kStopGrace;
using zupsysodt::report::StopPolicy;
using zupsysodt::report::StopReason;
using Step = StopPolicy::Step;
using Why = StopReason::Why;

// One thing that happens at a time; Ask is the policy's Next, checked
// against the step it must give.
struct Event
{
    // The kind says which of the fields below count. The time is passed on for Ask, ProgramEnds,
    // Interrupt and Read; InputEnds and Unreadable carry one only to show the order, as the
    // policy's calls for them take no time.
    enum Kind { Ask, ProgramEnds, InputEnds, Interrupt, Unreadable, Read } kind;
    double at;
    Step step = Step::Wait; // for Ask
    int signal = 0;         // for Interrupt
    std::size_t bytes = 0;  // for Read
};

// These makers fill Event by position, so a field moved or put in between has to be followed in
// each of them.
Event Ask(double at, Step step)
{
    return {Event::Ask, at, step};
}
Event ProgramEnds(double at)
{
    return {Event::ProgramEnds, at};
}
Event InputEnds(double at)
{
    return {Event::InputEnds, at};
}
Event Interrupt(double at, int signal)
{
    // Step::Wait only fills the third place, so that the signal lands in the fourth.
    return {Event::Interrupt, at, Step::Wait, signal};
}
Event Unreadable(double at)
{
    return {Event::Unreadable, at};
}
Event Read(double at, std::size_t bytes)
{
    return {Event::Read, at, Step::Wait, 0, bytes};
}

// A script played in order on one policy, so each event meets the state the earlier ones left. The
// last two fields are what the policy must report once all events are played.
struct Case
{
    const char* name;
    // Zero means no time-out; it has no effect when program is false, which stands for reading a
    // log.
    double timeout;
    bool program;
    std::vector<Event> events;
    Why why;
    int signal;
};

// Steps are compared by name so that a failure prints a word rather than a number.
const char* Name(Step step)
{
    switch (step) {
    case Step::Wait:
        return "Wait";
    case Step::AskToEnd:
        return "AskToEnd";
    case Step::ForceEnd:
        return "ForceEnd";
    case Step::StopReading:
        return "StopReading";
    }
    return "?";
}

// The waits from AskToEnd to ForceEnd and from ForceEnd to StopReading: a time-out at 5 forces at
// 5 + kAsked and stops reading at 5 + kAsked + kForced. Some cases lean on their sizes: the second
// interruption comes 0.5 after the first and must fall within kAsked.
const double kAsked = kStopGrace;
const double kForced = kDrainAfterForce;

TEST(StopPolicy, StepsOnMadeUpTimes)
{
    // Asking just before and exactly at a deadline pins that a step is due at that moment, not
    // after it. Each step is given once: the second Ask at 5 gets Wait. The first reason stays, so
    // signal 2 during a time-out's grace leaves TimedOut with signal 0. In the flood, the bytes
    // read before the program ended don't count, exactly kReadAfterEnd after it is still allowed,
    // and one byte more tips it.
    const Case cases[] = {
        {"a time-out asks, forces after the grace, then stops reading",
         5,
         true,
         {Ask(4.99, Step::Wait), Ask(5, Step::AskToEnd), Ask(5, Step::Wait),
          Ask(5 + kAsked - 0.01, Step::Wait), Ask(5 + kAsked, Step::ForceEnd),
          Ask(5 + kAsked + kForced - 0.01, Step::Wait),
          Ask(5 + kAsked + kForced, Step::StopReading), Ask(100, Step::Wait)},
         Why::TimedOut,
         0},
        {"no time-out: a program may run for ever",
         0,
         true,
         {Ask(1e6, Step::Wait)},
         Why::None,
         0},
        {"a second interruption forces at once",
         0,
         true,
         {Interrupt(1, 15), Ask(1, Step::AskToEnd), Interrupt(1.5, 2),
          Ask(1.5, Step::ForceEnd), Ask(1.5 + kForced, Step::StopReading)},
         Why::Interrupted,
         15},
        {"an interruption during the grace of a time-out forces at once",
         3,
         true,
         {Ask(3, Step::AskToEnd), Interrupt(3.5, 2), Ask(3.5, Step::ForceEnd)},
         Why::TimedOut,
         0},
        {"an interruption once forced changes nothing",
         0,
         true,
         {Interrupt(1, 15), Ask(1, Step::AskToEnd),
          Ask(1 + kAsked, Step::ForceEnd), Interrupt(1 + kAsked + 0.1, 2),
          Ask(1 + kAsked + 0.1, Step::Wait),
          Ask(1 + kAsked + kForced, Step::StopReading)},
         Why::Interrupted,
         15},
        {"output held open past the grace after the program ended",
         0,
         true,
         {ProgramEnds(3), Ask(3 + kHeldOutputGrace - 0.01, Step::Wait),
          Ask(3 + kHeldOutputGrace, Step::AskToEnd),
          Ask(3 + kHeldOutputGrace + kAsked, Step::ForceEnd),
          Ask(3 + kHeldOutputGrace + kAsked + kForced, Step::StopReading)},
         Why::OutputHeld,
         0},
        {"a flood after the program ended stops the reading at once",
         0,
         true,
         {Read(1, 10 * kReadAfterEnd), ProgramEnds(3), Read(3.1, kReadAfterEnd),
          Ask(3.1, Step::Wait), Read(3.2, 1), Ask(3.2, Step::AskToEnd)},
         Why::OutputFlooded,
         0},
        {"output that ends within the grace is no fault",
         10,
         true,
         {ProgramEnds(3), InputEnds(3.5),
          Ask(3 + kHeldOutputGrace, Step::Wait)},
         Why::None,
         0},
        {"reading a log: an interruption stops the reading at once",
         0,
         false,
         {Interrupt(2, 1), Ask(2, Step::StopReading), Ask(50, Step::Wait)},
         Why::Interrupted,
         1},
        {"reading a log: there is no time-out",
         5,
         false,
         {Ask(60, Step::Wait)},
         Why::None,
         0},
        {"input that cannot be read ends it, with no step to take",
         0,
         true,
         {Unreadable(1), Ask(1, Step::Wait)},
         Why::Unreadable,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The start is 0, so an event's time is also the time elapsed.
        StopPolicy policy(c.timeout, c.program, 0);
        for (const Event& event : c.events) {
            switch (event.kind) {
            case Event::Ask:
                // A wrong step doesn't end the case, so one mistake may show up again at later
                // events.
                EXPECT_STREQ(Name(policy.Next(event.at)), Name(event.step))
                    << "at " << event.at;
                break;
            case Event::ProgramEnds:
                policy.ProgramEnded(event.at);
                break;
            case Event::InputEnds:
                policy.InputEnded();
                break;
            case Event::Interrupt:
                policy.Interrupted(event.signal, event.at);
                break;
            case Event::Unreadable:
                policy.Unreadable();
                break;
            case Event::Read:
                policy.InputRead(event.bytes, event.at);
                break;
            }
        }
        EXPECT_EQ(policy.Reason().why, c.why);
        EXPECT_EQ(policy.Reason().signal, c.signal);
        // Any reason counts as stopping, even Unreadable, for which Next gives no step.
        EXPECT_EQ(policy.Stopping(), c.why != Why::None);
    }
}

TEST(StopPolicy, WaitsNoLongerThanTheNextStepIsDue)
{
    StopPolicy policy(5, true, 0);
    EXPECT_DOUBLE_EQ(policy.WaitSeconds(1, 0.25), 0.25);
    // Written as a subtraction because 5 - 4.9 is several roundings away from 0.1, more than
    // EXPECT_DOUBLE_EQ forgives.
    EXPECT_DOUBLE_EQ(policy.WaitSeconds(4.9, 1), 5 - 4.9);
    // Called for its effect: it takes the AskToEnd step, so the next wait runs to the end of the
    // grace. The cap of 10 must stay above what is left, or it would hide the deadline.
    policy.Next(5);
    EXPECT_DOUBLE_EQ(policy.WaitSeconds(5.5, 10), 5 + kStopGrace - 5.5);
    policy.Next(5 + kStopGrace);
    EXPECT_DOUBLE_EQ(policy.WaitSeconds(5 + kStopGrace, 10), kDrainAfterForce);
    // A step overdue is due now, never in the past.
    EXPECT_DOUBLE_EQ(policy.WaitSeconds(100, 10), 0);

    StopPolicy ended(0, true, 0);
    ended.ProgramEnded(2);
    EXPECT_DOUBLE_EQ(ended.WaitSeconds(2.5, 10), 2 + kHeldOutputGrace - 2.5);
    ended.InputEnded();
    EXPECT_TRUE(ended.Done());
    // With program and input both ended nothing is due, so the whole cap comes back, unlike the 0
    // of an overdue step.
    EXPECT_DOUBLE_EQ(ended.WaitSeconds(2.5, 10), 10);
}

} // namespace
