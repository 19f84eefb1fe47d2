// The run in Markdown, for a CI job's page (GitHub's job summary, GitLab's
// report pages): a heading with the suite and its counts, then a table of
// what failed, with each failed check's group and the last lines of its
// output. Every text of the run is escaped, so that no name or output can
// end a cell or the table, or bring HTML of its own.
#ifndef ZUPSYSODTREPORT_MARKDOWN_H
#define ZUPSYSODTREPORT_MARKDOWN_H

#include "Summary.h"

#include <string>

namespace zupsysodt::report {

// Text as it shows in a table cell: ASCII punctuation escaped with a
// backslash, "&", "<" and ">" as entities, each line end (CR, LF or CR LF)
// as <br>, and control characters and bytes that are not UTF-8 as U+FFFD.
std::string MarkdownText(const std::string& text);

// The run's summary; failed says whether it failed (the tool's exit
// status), which the heading says first.
std::string MarkdownSummary(const SummaryInput& in, bool failed);

} // namespace zupsysodt::report

#endif
