// What the tool says on standard error at the end: the run in one line,
// its error cases, then each failed check again with its group, as
// GoogleTest and ctest list theirs.
#ifndef ZUPSYSODTREPORT_SUMMARY_H
#define ZUPSYSODTREPORT_SUMMARY_H

#include "Writers.h"

#include <string>
#include <vector>

namespace zupsysodt::report {

struct SummaryInput
{
    std::string suite;
    long checks = 0;
    long groups = 0;
    long failures = 0;
    std::vector<std::string> errors; // the tool's own cases
    double seconds = 0;
    std::string report;       // where the report went
    std::vector<Case> failed; // the first failed checks
    bool colour = false;      // for a terminal
};

std::string SummaryText(const SummaryInput& in);

} // namespace zupsysodt::report

#endif
