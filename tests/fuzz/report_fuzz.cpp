// Feeds arbitrary bytes, in arbitrary pieces, to the report's converter, and
// holds what it found against the closed tags counted here the slow way: the
// checks and the failures must be the same, and the report well formed (the
// JUnit parses with the counts on its root, the TAP plan matches its
// points).
//
// The first byte picks the format and the pieces' sizes; the rest is the
// log.
#include "Conversion.h"
#include "ReportSink.h"
#include "Sinks.h"
#include "ZUPSysOdtLineLayout.h"

#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using zupsysodt::report::Converter;
using zupsysodt::report::Format;

// Aborts rather than returning an error, since libFuzzer takes the abort as a crash and saves the
// input that led to it.
[[noreturn]] void Fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "report invariant broken: %s\n%s\n", what,
                 detail.c_str());
    std::abort();
}

// Whether a tag whose last unit ends at at is closed: blanks, colour
// sequences and CRs, then an LF, a CR alone, or the log's end.
bool Closes(const std::string& log, std::size_t at, std::size_t width)
{
    // Reads a width of 2 as a little-endian pair, so the bytes 0A 00 are an LF but 0A 01 is 0x010A
    // and is not. Callers must first check that at + width is within the log.
    const auto unit = [&](std::size_t i) {
        const auto low = static_cast<unsigned char>(log[i]);
        return width == 1 ? low
                          : low | static_cast<unsigned char>(log[i + 1]) << 8;
    };
    bool cr = false;
    for (;; at += width) {
        // With a width of 2, a single leftover byte is no whole unit and counts as the log's end.
        if (at + width > log.size())
            return true;
        const unsigned u = unit(at);
        // cr speaks only of the unit just before this one. CR CR LF closes at the LF, and CR
        // followed by x closes at the x, because that CR stood alone.
        if (u == '\n' || (cr && u != '\r'))
            return true;
        cr = u == '\r';
        if (cr || u == ' ' || u == '\t')
            continue;
        if (u != 0x1B)
            return false;
        at += width;
        if (at + width > log.size())
            return true;
        if (unit(at) != '[')
            return false;
        // Steps past the bracket first, so a sequence without parameters, ESC [ m, is accepted
        // too. A sequence cut off by the log's end still closes the tag. On success at rests on
        // the m, and the outer loop's step moves past it.
        do {
            at += width;
            if (at + width > log.size())
                return true;
        } while (unit(at) == ';' || (unit(at) >= '0' && unit(at) <= '9'));
        if (unit(at) != 'm')
            return false;
    }
}

// Adds to both counters without clearing them, so the caller passes them in as zero.
void CountTags(const std::string& log, long& checks, long& failures)
{
    // Both widths are searched over the whole log and at each byte offset, so one log may mix
    // narrow and two-byte tags, and a two-byte tag may start at an odd offset.
    for (const std::size_t width : {1, 2})
        for (const bool passed : {true, false}) {
            std::string tag;
            for (const char c :
                 std::string(passed ? zupsysodt::layout::kPassedTag
                                    : zupsysodt::layout::kFailedTag))
                tag += width == 1 ? std::string(1, c) : std::string{c, '\0'};
            for (std::size_t at = log.find(tag); at != std::string::npos;
                 at = log.find(tag, at + 1))
                if (Closes(log, at + tag.size(), width)) {
                    ++checks;
                    failures += passed ? 0 : 1;
                }
        }
}

std::string Convert(Format format, const std::string& log, unsigned seed,
                    long& checks, long& failures)
{
    std::FILE* out = std::tmpfile();
    if (out == nullptr)
        Fail("no temporary file", "");
    {
        // The converter lives only in this block, so it is gone before the file is rewound and
        // read back.
        Converter converter({format, "fuzz"},
                            zupsysodt::report::StreamSink(format, out));
        std::size_t at = 0;
        while (at < log.size()) {
            // The sizes follow from the seed alone, so a saved input replays with the same cuts. A
            // seed of 0 becomes 12345, whose upper bits are 0, giving a first piece of 1 byte.
            seed = seed * 1103515245u + 12345u;
            std::size_t piece = (seed >> 16) % 70 + 1;
            // Sizes run from 1 to 70; 65 to 70 stand for all that is left, which the next check
            // trims to fit. No piece is empty, so the loop ends.
            if (piece > 64)
                piece = log.size();
            if (piece > log.size() - at)
                piece = log.size() - at;
            converter.Feed(log.data() + at, piece);
            at += piece;
        }
        converter.Finish();
        checks = converter.Checks();
        failures = converter.Failures();
    }
    std::string text;
    std::rewind(out);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0)
        text.append(chunk, got);
    std::fclose(out);
    return text;
}

void CheckJunit(const std::string& report, long checks, long failures)
{
    xmlDocPtr doc = xmlReadMemory(
        report.data(), static_cast<int>(report.size()), "report.xml", nullptr,
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr)
        Fail("the JUnit report does not parse", report);
    xmlFreeDoc(doc);
    // Compared as text, so the attributes' order and spacing in the root must match exactly, not
    // just their values.
    const std::string root = "<testsuites name=\"fuzz\" tests=\"" +
                             std::to_string(checks) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"0\">";
    if (report.find(root) == std::string::npos)
        Fail("the JUnit root does not hold the counts", root + "\n" + report);
}

// A failed point starts with "not ok " and so is not also counted as "ok ". Three points with one
// failure need the plan "1..3", three checks and one failure. A report without a plan fails even
// with no points, as an empty plan is not "1..0".
void CheckTap(const std::string& report, long checks, long failures)
{
    long points = 0;
    long notOk = 0;
    std::string plan;
    for (std::size_t at = 0; at < report.size();) {
        std::size_t end = report.find('\n', at);
        if (end == std::string::npos)
            Fail("the TAP stream does not end its last line", report);
        const std::string line = report.substr(at, end - at);
        if (line.compare(0, 3, "ok ") == 0)
            ++points;
        if (line.compare(0, 7, "not ok ") == 0) {
            ++points;
            ++notOk;
        }
        if (line.compare(0, 3, "1..") == 0)
            plan = line;
        at = end + 1;
    }
    if (plan != "1.." + std::to_string(points) || points != checks ||
        notOk != failures)
        Fail("the TAP plan, points and counts differ", report);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    xmlInitParser();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size)
{
    if (size == 0)
        return 0;
    // An input of one byte gives an empty log, which is still converted and must yield a
    // well-formed report with zero counts.
    const std::string log(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Format format = data[0] & 1 ? Format::Tap13 : Format::Junit;
    long wantChecks = 0;
    long wantFailures = 0;
    CountTags(log, wantChecks, wantFailures);
    long checks = 0;
    long failures = 0;
    // The first byte serves twice: its lowest bit chose the format, and the whole byte seeds the
    // piece sizes.
    const std::string report = Convert(format, log, data[0], checks, failures);
    if (checks != wantChecks || failures != wantFailures)
        Fail("the checks differ from the closed tags",
             std::to_string(checks) + " checks, " + std::to_string(failures) +
                 " failed; want " + std::to_string(wantChecks) + ", " +
                 std::to_string(wantFailures));
    if (format == Format::Junit)
        CheckJunit(report, checks, failures);
    else
        CheckTap(report, checks, failures);
    return 0;
}
