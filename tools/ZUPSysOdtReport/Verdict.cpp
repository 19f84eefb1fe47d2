/*
 * Turns the outcome of a run into error messages and one exit code. The reason the reading stopped
 * is judged first and may rule out the program's own end; then that end is judged, then a run
 * without checks. The last step relies on the messages gathered before it, so the order matters.
 */
#include "Verdict.h"

#include "Text.h"

#include <cstdio>

namespace report_tool {

namespace {

std::string After(long checks)
{
    return " after " + std::to_string(checks) + " checks";
}

} // namespace

Verdict DecideVerdict(const VerdictInput& in)
{
    Verdict verdict;
    const StopReason& stop = in.result.stop;
    const ProgramEnd& end = in.result.end;
    const auto error = [&](const std::string& text) {
        verdict.errors.push_back(text);
    };

    // How the reading stopped, when it did not end by itself.
    bool programDecides = in.running;
    switch (stop.why) {
    case StopReason::Why::Interrupted:
        error("interrupted by signal " + std::to_string(stop.signal) +
              After(in.checks));
        // The shell's convention for a death by signal: signal 2 gives 130. The program's own end
        // is ignored, since the stop came from outside it.
        verdict.exitCode = 128 + stop.signal;
        programDecides = false;
        break;
    case StopReason::Why::TimedOut:
        error("timed out after " + SecondsText(in.timeout) + " s," +
              After(in.checks));
        verdict.exitCode = kTimedOut;
        programDecides = false;
        break;
    case StopReason::Why::Unreadable:
        error(std::string(in.running ? "the program's output" : "the log") +
              " could not be read to its end" + After(in.checks));
        // A log has no program whose exit code could follow. With a program, its code is taken
        // below, and the message recorded here turns a 0 into 1.
        if (!in.running)
            verdict.exitCode = kUsageError;
        break;
    case StopReason::Why::OutputHeld:
        // The program itself has ended here, so its exit code still counts.
        error("its output was still held open by another process " +
              SecondsText(kHeldOutputGrace) +
              " s after the program ended; reading stopped" + After(in.checks));
        break;
    case StopReason::Why::None:
        break;
    }

    // How the program ended.
    if (programDecides) {
        char code[32];
        switch (end.how) {
        case ProgramEnd::How::NotStarted:
            error("could not be started: " + end.error);
            verdict.exitCode = kUsageError;
            break;
        case ProgramEnd::How::Signal:
            error("ended by signal " + std::to_string(end.code) +
                  After(in.checks));
            verdict.exitCode = 128 + static_cast<int>(end.code);
            break;
        case ProgramEnd::How::Stopped:
            error("stopped by signal " + std::to_string(end.code) +
                  After(in.checks) + ", and ended");
            verdict.exitCode = 128 + static_cast<int>(end.code);
            break;
        case ProgramEnd::How::Exception:
            // Eight hexadecimal digits, as Windows status codes are usually written: an access
            // violation reads 0xC0000005.
            std::snprintf(code, sizeof code, "0x%08lX", end.code);
            error(std::string("ended by exception ") + code + After(in.checks));
            verdict.exitCode = static_cast<int>(end.code);
            break;
        case ProgramEnd::How::Exited:
            // With failed checks a nonzero code is expected and needs no message; without them
            // something else went wrong. The code is passed on either way.
            if (end.code != 0 && in.failures == 0)
                error("ended with exit code " + std::to_string(end.code) +
                      After(in.checks) + ", none of them failed");
            verdict.exitCode = static_cast<int>(end.code);
            break;
        }
    }

    // Nothing to report is not a success.
    if (in.checks == 0 && verdict.errors.empty() &&
        in.noChecks == NoChecks::Error)
        error(in.running ? "the program wrote no result line"
                         : "the log holds no result line");

    // A failed check or a case of the tool's own fails the run, whatever
    // the program's exit code said.
    if (verdict.exitCode == 0 && (in.failures > 0 || !verdict.errors.empty()))
        verdict.exitCode = 1;
    // A code already nonzero is kept: with two failed checks, exit code 3 stays 3, while 0 becomes
    // 1.
    return verdict;
}

} // namespace report_tool
