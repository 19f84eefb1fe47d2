/*
 * Turns the way the reading and the program ended, with the counts of checks, into error texts and
 * one exit code. DecideVerdict asks StopVerdict first: an interrupt or a timeout settles the code
 * and keeps ProgramVerdict out, while any other stop adds its error and lets the program's end
 * count too. Both append to the same Verdict, so the errors stand in that order. The closing rules
 * only fill gaps: an error where there is none, and a 1 where the code is still 0.
 */
#include "Verdict.h"

#include "Text.h"

#include <cstdint>
#include <cstdio>

namespace zupsysodt::report {

namespace {

// Begins with a blank, so that a comma can go before it: "timed out after 30 s, after 5 checks".
std::string After(long checks)
{
    return " after " + CountOf(checks, "check", "checks");
}

// How the reading stopped, when it did not end by itself; false when the
// program's own end no longer decides.
bool StopVerdict(const VerdictInput& in, Verdict& verdict)
{
    const StopReason& stop = in.result.stop;
    switch (stop.why) {
    case StopReason::Why::Interrupted:
        verdict.errors.push_back("interrupted by signal " +
                                 std::to_string(stop.signal) +
                                 After(in.checks));
        // The shell's convention for a death by signal: signal 2 gives 130.
        verdict.exitCode = 128 + stop.signal;
        return false;
    case StopReason::Why::TimedOut:
        verdict.errors.push_back("timed out after " + SecondsText(in.timeout) +
                                 " s," + After(in.checks));
        verdict.exitCode = kTimedOut;
        return false;
    case StopReason::Why::Unreadable:
        verdict.errors.push_back(
            std::string(in.running ? "the program's output" : "the log") +
            " could not be read to its end" + After(in.checks));
        // With a program run, the code is left to ProgramVerdict, and the error pushed here makes
        // it at least 1.
        if (!in.running)
            verdict.exitCode = kUsageError;
        break;
    case StopReason::Why::OutputHeld:
        verdict.errors.push_back(
            "its output was still held open by another process " +
            SecondsText(kHeldOutputGrace) +
            " s after the program ended; reading stopped" + After(in.checks));
        break;
    case StopReason::Why::OutputFlooded:
        verdict.errors.push_back(
            "another process went on writing to its output after the program "
            "ended; reading stopped at " +
            std::to_string(kReadAfterEnd >> 10) + " KiB" + After(in.checks));
        break;
    case StopReason::Why::None:
        break;
    }
    return true;
}

// How the program ended.
void ProgramVerdict(const VerdictInput& in, Verdict& verdict)
{
    const ProgramEnd& end = in.result.end;
    const std::string after = After(in.checks);
    char code[32];
    switch (end.how) {
    case ProgramEnd::How::NotStarted:
        verdict.errors.push_back("could not be started: " + end.error);
        // Only kNotFound keeps its own code; every other failure to start becomes kCannotRun.
        verdict.exitCode =
            static_cast<int>(end.code == kNotFound ? kNotFound : kCannotRun);
        break;
    case ProgramEnd::How::Signal:
        verdict.errors.push_back("ended by signal " + std::to_string(end.code) +
                                 after);
        verdict.exitCode = 128 + static_cast<int>(end.code);
        break;
    case ProgramEnd::How::Stopped:
        verdict.errors.push_back("stopped by signal " +
                                 std::to_string(end.code) + after +
                                 ", and ended");
        verdict.exitCode = 128 + static_cast<int>(end.code);
        break;
    case ProgramEnd::How::Exception:
        std::snprintf(code, sizeof code, "0x%08lX", end.code);
        verdict.errors.push_back(std::string("ended by exception ") + code +
                                 after);
        // The text shows the code unsigned, the exit code is the same 32 bits signed: 0xC0000005
        // becomes -1073741819.
        verdict.exitCode = static_cast<int>(end.code);
        break;
    case ProgramEnd::How::Lost:
        // Sets no code; the error alone turns the 0 into 1 in DecideVerdict.
        verdict.errors.push_back("how it ended could not be learned (" +
                                 end.error + ")" + after);
        break;
    case ProgramEnd::How::Exited:
        // A nonzero code next to failed checks is expected and adds no error; without any it
        // points to trouble outside the checks.
        if (end.code != 0 && in.failures == 0)
            // Windows' codes are 32 bits: exit(-1) ended with -1.
            verdict.errors.push_back(
                "ended with exit code " +
                std::to_string(static_cast<std::int32_t>(end.code)) + after +
                ", none of them failed");
        verdict.exitCode = static_cast<int>(end.code);
        break;
    }
}

} // namespace

Verdict DecideVerdict(const VerdictInput& in)
{
    Verdict verdict;
    // StopVerdict stands first because it must run for a log too, to record its errors.
    if (StopVerdict(in, verdict) && in.running)
        ProgramVerdict(in, verdict);
    // Nothing to report is not a success.
    if (in.checks == 0 && verdict.errors.empty() &&
        in.noChecks == NoChecks::Error)
        verdict.errors.push_back(in.running ? "the program wrote no result line"
                                            : "the log holds no result line");
    // A failed check or a case of the tool's own fails the run, whatever
    // the program's exit code said.
    if (verdict.exitCode == 0 && (in.failures > 0 || !verdict.errors.empty()))
        verdict.exitCode = 1;
    // A code already set is kept: a timeout stays 124 even with failed checks, while exit code 0
    // with one failure has become 1.
    return verdict;
}

} // namespace zupsysodt::report
