// What the tool says on standard error at the end: the run in one line,
// its error cases, then each failed check again with its group, as
// GoogleTest and ctest list theirs.
#ifndef ZUPSYSODTREPORT_SUMMARY_H
#define ZUPSYSODTREPORT_SUMMARY_H

#include <cstddef>
#include <string>
#include <vector>

namespace zupsysodt::report {

// A failed check, in the group the report names SUITE.group.
struct FailedCheck
{
    long group = 0;
    std::string name;
};

struct SummaryInput
{
    std::string suite;
    long checks = 0;
    long groups = 0;
    long failures = 0;
    std::vector<std::string> errors; // the tool's own cases
    double seconds = 0;
    std::string report;              // where the report went
    std::vector<FailedCheck> failed; // the first of them
    bool colour = false;             // for a terminal
};

std::string SummaryText(const SummaryInput& in);

// Colours the tags in a program's output for a terminal: "[ OK ]" green,
// "< FAILED >" red; nothing else changes. A tag that the end of a piece
// cuts waits for the next piece.
class TagColours
{
  public:
    std::string Colour(const char* data, std::size_t size);
    // What waits, as it is (at the output's end).
    std::string Flush();

  private:
    std::string held_;
};

} // namespace zupsysodt::report

#endif
