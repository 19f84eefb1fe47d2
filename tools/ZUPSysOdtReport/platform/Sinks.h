// The sinks of a report: the files and streams a report goes to.
#ifndef ZUPSYSODTREPORT_SINKS_H
#define ZUPSYSODTREPORT_SINKS_H

#include "ReportSink.h"
#include "Writers.h"

#include <cstdio>
#include <memory>
#include <string>

namespace zupsysodt::report {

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

// The sink of a report in format that goes to a stream (standard output):
// written as it comes where the format streams (Streams), else whole at
// its end.
std::unique_ptr<ReportSink> StreamSink(Format format, std::FILE* out);

} // namespace zupsysodt::report

#endif
