// How a run or a log ended, and what the report and the exit code say of
// it: one function, from the counts and the way the reading ended.
#ifndef ZUPSYSODTREPORT_VERDICT_H
#define ZUPSYSODTREPORT_VERDICT_H

#include "RunEnd.h"

#include <string>
#include <vector>

namespace zupsysodt::report {

constexpr int kUsageError = 2;
constexpr int kTimedOut = 124;

// Whether a log or run without a single result line is an error (as
// ctest's --no-tests=error) or is allowed.
enum class NoChecks { Error, Ignore };

struct VerdictInput
{
    bool running = false; // a program was run, rather than a log read
    RunResult result;
    long checks = 0;
    long failures = 0;
    double timeout = 0; // as given, in seconds
    NoChecks noChecks = NoChecks::Error;
};

struct Verdict
{
    std::vector<std::string> errors; // cases of the tool's own
    int exitCode = 0;
};

Verdict DecideVerdict(const VerdictInput& input);

} // namespace zupsysodt::report

#endif
