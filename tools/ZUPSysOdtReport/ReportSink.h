// Where a report goes: the body as it is written, and the whole document
// (head, body, tail) whenever what has been decided is published.
#ifndef ZUPSYSODTREPORT_REPORTSINK_H
#define ZUPSYSODTREPORT_REPORTSINK_H

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

namespace zupsysodt::report {

class ReportSink
{
  public:
    virtual ~ReportSink() = default;
    // The document's head, before any body.
    virtual void Begin(const std::string& head) = 0;
    virtual void Append(const std::string& body) = 0;
    // Whether publishing is due now.
    virtual bool Due() = 0;
    // Makes head, body and tail the report readers see.
    virtual void Publish(const std::string& head, const std::string& tail) = 0;
    // The finished report; false when it could not be written, and why
    // (err may be null).
    virtual bool Finish(const std::string& head, const std::string& tail,
                        std::string* err) = 0;
    // False once writing has failed, and why: a failure is kept, as a
    // stream keeps its error state, since appending reports none.
    virtual bool Good(std::string* err) const = 0;
};

// Where --output puts the report. A regular file (or one that does not
// exist yet, or a symbolic link to one, which is followed) is replaced by a
// whole new report each time; anything else that can be written (a FIFO, a
// terminal, /dev/null) is written in place, once, at the end.
struct OutputPlan
{
    enum class Kind { Replace, InPlace };
    Kind kind = Kind::Replace;
    std::string path; // with symbolic links followed
};
// False when path cannot take a report (a directory, a link that is not
// followed), and why.
bool PlanOutput(const std::string& path, OutputPlan* plan, std::string* err);

// Writes the document as it goes, to a stream (TAP on standard output):
// the head at once, the body as it comes, the tail at the end.
std::unique_ptr<ReportSink> StreamTo(std::FILE* out);

// Keeps the body in a temporary file (in TMPDIR, or else beside the
// report). Publishing writes the whole document to a temporary file beside
// the plan's path and renames it into place, so that a reader sees one
// whole report or the one before it; it is due once the last publishing
// has been paid for ten times over, so that a long report costs a bounded
// share of the time. Written in place, the report is written at the end.
std::unique_ptr<ReportSink> PublishTo(const OutputPlan& plan);

// Keeps the body in a temporary file and writes the whole document to out
// when the report is finished (JUnit on standard output).
std::unique_ptr<ReportSink> SpoolTo(std::FILE* out);

} // namespace zupsysodt::report

#endif
