// Turns the standard output of a check program into a JUnit XML or TAP
// report, one group of result lines at a time.
#ifndef ZUPSYSODTREPORT_CONVERSION_H
#define ZUPSYSODTREPORT_CONVERSION_H

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace report_tool {

// Tap13 is the Tap stream under a version 13 line, for harnesses that
// know no later version (Perl's Test::Harness 3.x).
enum class Format { Junit, Tap, Tap13 };

// What one line of a log is.
struct Line
{
    enum class Kind { Empty, Result, Other };
    Kind kind;
    bool passed;      // for a result line
    std::string text; // the case's name, or the line as it stands
};

// Reads one line, without its "\n"; a trailing "\r" is dropped.
Line Classify(std::string line);

struct Case
{
    std::string name;
    bool passed;
    std::vector<std::string> output; // lines that followed it
};

// Lines between two empty lines.
struct Group
{
    std::vector<std::string> output; // lines before its first case
    std::vector<Case> cases;
    bool Empty() const { return output.empty() && cases.empty(); }
};

class Writer
{
  public:
    virtual ~Writer() = default;
    virtual void Begin() = 0;
    virtual void WriteGroup(const Group& group) = 0;
    virtual void End() = 0;
};

std::unique_ptr<Writer> MakeWriter(Format format, const std::string& suite,
                                   std::FILE* out);

// Text made safe for XML 1.0: markup characters escaped; bytes that are not
// UTF-8, and characters XML forbids, replaced with U+FFFD.
std::string XmlEscape(const std::string& text);

// Takes a log in chunks of any size and writes the report as groups end.
// Memory holds one group.
class Converter
{
  public:
    Converter(Format format, const std::string& suite, std::FILE* out);

    void Feed(const char* data, std::size_t size);
    // A failed case of the tool's own, added to the last group.
    void AddFailure(const std::string& name);
    // Ends the last line, the last group and the report.
    void Finish();

    long Checks() const { return checks; }
    long Failures() const { return failures; }

  private:
    void TakeLine(std::string line);
    // A last line without its newline still counts.
    void EndPendingLine();
    void EndGroup();

    std::unique_ptr<Writer> writer;
    std::string pending; // a line not yet ended
    Group group;
    long checks = 0;
    long failures = 0;
};

} // namespace report_tool

#endif
