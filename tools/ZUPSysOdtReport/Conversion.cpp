#include "Conversion.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace report_tool {

namespace {

constexpr std::size_t kWidth = zupsysodt_layout::kLineCharacters;
constexpr const char* kOk = zupsysodt_layout::kPassedTag;
constexpr const char* kFailed = zupsysodt_layout::kFailedTag;
// The shortest end of a result: one dot of the leader and the shorter tag.
constexpr std::size_t kShortestEnd =
    1 + sizeof zupsysodt_layout::kPassedTag - 1;

std::string Attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// Local time without a zone, as JUnit's timestamps are written.
std::string Timestamp(std::time_t when)
{
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &when);
#else
    localtime_r(&when, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

class JunitWriter : public ReportWriter
{
  public:
    JunitWriter(std::string suiteName, Timing runTiming)
        : suite(std::move(suiteName)), timing(runTiming)
    {
    }

    std::string Output(const std::string& line) override
    {
        Open();
        if (group.cases.empty())
            group.output.push_back(line);
        else
            group.cases.back().output.push_back(line);
        return "";
    }

    std::string Decided(const Case& decided) override
    {
        Open();
        group.cases.push_back(decided);
        return "";
    }

    std::string EndGroup(double now, bool last) override
    {
        // An empty report still holds one suite.
        if (!open && groups == 0 && last)
            Open();
        if (!open)
            return "";
        std::string xml = GroupText(now);
        group = Group();
        open = false;
        return xml;
    }

    std::string Head(double now, const std::string& incomplete) const override
    {
        const long extra = incomplete.empty() ? 0 : 1;
        std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<testsuites" +
                           Attribute("name", suite) + " tests=\"" +
                           std::to_string(written.tests + extra) +
                           "\" failures=\"" + std::to_string(written.failures) +
                           "\" errors=\"" +
                           std::to_string(written.errors + extra) + "\"";
        if (timing.timed)
            head += " time=\"" + Seconds(now) + "\"";
        return head + ">\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        std::string tail;
        if (!incomplete.empty()) {
            const std::string name = suite + ".incomplete";
            tail = "  <testsuite" + Attribute("name", name) +
                   " tests=\"1\" failures=\"0\" errors=\"1\">\n"
                   "    <testcase" +
                   Attribute("name", incomplete) +
                   Attribute("classname", name) + ">\n      <error" +
                   Attribute("message", incomplete) +
                   "/>\n    </testcase>\n  </testsuite>\n";
        }
        return tail + "</testsuites>\n";
    }

  private:
    struct Group
    {
        std::vector<std::string> output; // lines before its first case
        std::vector<Case> cases;
        double started = 0;
    };

    struct Totals
    {
        long tests = 0;
        long failures = 0;
        long errors = 0;
    };

    void Open()
    {
        if (open)
            return;
        open = true;
        group.started = lastEnd;
    }

    std::string GroupText(double now)
    {
        ++groups;
        Totals here;
        for (const Case& c : group.cases) {
            ++here.tests;
            here.failures += c.outcome == Case::Outcome::Failed ? 1 : 0;
            here.errors += c.outcome == Case::Outcome::Error ? 1 : 0;
        }
        const std::string name = suite + "." + std::to_string(groups);
        std::string xml = "  <testsuite" + Attribute("name", name) +
                          " tests=\"" + std::to_string(here.tests) +
                          "\" failures=\"" + std::to_string(here.failures) +
                          "\" errors=\"" + std::to_string(here.errors) + "\"";
        if (timing.timed)
            xml += " time=\"" + Seconds(now - group.started) +
                   "\" timestamp=\"" +
                   Timestamp(timing.started +
                             static_cast<std::time_t>(group.started)) +
                   "\"";
        xml += ">\n";
        for (const Case& c : group.cases) {
            xml += "    <testcase" + Attribute("name", c.name) +
                   Attribute("classname", name);
            if (c.seconds >= 0)
                xml += " time=\"" + Seconds(c.seconds) + "\"";
            if (c.outcome == Case::Outcome::Passed && c.output.empty()) {
                xml += "/>\n";
                continue;
            }
            xml += ">\n";
            if (c.outcome == Case::Outcome::Failed)
                xml += "      <failure" + Attribute("message", c.name) + "/>\n";
            else if (c.outcome == Case::Outcome::Error)
                xml += "      <error" + Attribute("message", c.name) + "/>\n";
            xml += OutputText(c.output, "      ");
            xml += "    </testcase>\n";
        }
        xml += OutputText(group.output, "    ");
        xml += "  </testsuite>\n";
        written.tests += here.tests;
        written.failures += here.failures;
        written.errors += here.errors;
        lastEnd = now;
        return xml;
    }

    static std::string OutputText(const std::vector<std::string>& lines,
                                  const char* indent)
    {
        if (lines.empty())
            return "";
        std::string xml = indent;
        xml += "<system-out>";
        for (const std::string& line : lines)
            xml += XmlEscape(line) + "\n";
        return xml + "</system-out>\n";
    }

    std::string suite;
    Timing timing;
    Group group;
    bool open = false;
    long groups = 0;
    double lastEnd = 0; // when the last written group ended
    Totals written;     // what the body holds
};

class TapWriter : public ReportWriter
{
  public:
    TapWriter(int tapVersion, std::string suiteName)
        : version(tapVersion), suite(std::move(suiteName))
    {
    }

    std::string Output(const std::string& line) override
    {
        return Open() + "# " + TapText(line, TapField::Comment) + "\n";
    }

    std::string Decided(const Case& decided) override
    {
        std::string point = Open();
        ++number;
        point += decided.outcome == Case::Outcome::Passed ? "ok " : "not ok ";
        point += std::to_string(number);
        if (!decided.name.empty())
            point += " - " + TapText(decided.name, TapField::Name);
        return point + "\n";
    }

    std::string EndGroup(double, bool) override
    {
        open = false;
        return "";
    }

    std::string Head(double, const std::string&) const override
    {
        return "TAP version " + std::to_string(version) + "\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        if (incomplete.empty())
            return "1.." + std::to_string(number) + "\n";
        return "not ok " + std::to_string(number + 1) + " - " +
               TapText(incomplete, TapField::Name) + "\n1.." +
               std::to_string(number + 1) + "\n";
    }

  private:
    // A group after the first is marked by a comment of its name.
    std::string Open()
    {
        if (open)
            return "";
        open = true;
        if (++groups == 1)
            return "";
        return "# " + TapText(suite, TapField::Comment) + "." +
               std::to_string(groups) + "\n";
    }

    int version;
    std::string suite;
    bool open = false;
    long groups = 0;
    long number = 0;
};

std::unique_ptr<ReportWriter>
MakeWriter(Format format, const std::string& suite, Timing timing)
{
    if (format == Format::Tap13)
        return std::make_unique<TapWriter>(13, suite);
    if (format == Format::Tap14)
        return std::make_unique<TapWriter>(14, suite);
    return std::make_unique<JunitWriter>(suite, timing);
}

} // namespace

Piece Classify(const std::string& text)
{
    Piece piece;
    std::size_t size = text.size();
    while (size > 0 && (text[size - 1] == ' ' || text[size - 1] == '\t' ||
                        text[size - 1] == '\r'))
        --size;
    if (size == 0) {
        piece.kind = Piece::Kind::Empty;
        return piece;
    }
    const auto endsWith = [&](const char* tag) {
        const std::size_t length = std::strlen(tag);
        return size >= length && text.compare(size - length, length, tag) == 0;
    };
    const bool ok = endsWith(kOk);
    if (!ok && !endsWith(kFailed)) {
        piece.text.assign(text, 0, size);
        return piece;
    }
    const std::size_t tagLength = std::strlen(ok ? kOk : kFailed);
    const std::size_t start = size >= kWidth ? size - kWidth : 0;
    const std::size_t tagAt = size - tagLength;
    std::size_t end = tagAt;
    while (end > start && text[end - 1] == '.')
        --end;
    piece.passed = ok;
    piece.leader = end < tagAt;
    piece.name.assign(text, start, end - start);
    // A message that filled its room may have been cut inside a character.
    if (end == tagAt)
        piece.name = WithoutCutCharacter(std::move(piece.name));
    if (size >= kWidth) {
        piece.kind = Piece::Kind::Result;
        piece.before.assign(text, 0, start);
    } else {
        piece.kind = Piece::Kind::ShortResult;
        piece.text.assign(text, 0, size);
    }
    return piece;
}

Converter::Converter(Format format, const std::string& suite,
                     std::unique_ptr<ReportSink> reportSink, Timing runTiming)
    : writer(MakeWriter(format, suite, runTiming)), sink(std::move(reportSink)),
      timing(runTiming)
{
    sink->Begin(writer->Head(0, ""));
    unpublished = true; // the report that says the run has begun
}

Converter::~Converter() = default;

void Converter::Append(const std::string& text)
{
    if (!text.empty())
        sink->Append(text);
}

void Converter::Feed(const char* data, std::size_t size, double now)
{
    latest = now;
    if (decoder.PassesBytes()) {
        Split(data, size, now);
    } else {
        decoded.clear();
        decoder.Decode(data, size, decoded);
        Split(decoded.data(), decoded.size(), now);
    }
    Checkpoint();
}

void Converter::Split(const char* data, std::size_t size, double now)
{
    const char* at = data;
    const char* end = at + size;
    while (at < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(at, '\n', end - at));
        if (newline == nullptr) {
            pending.append(at, end);
            BoundPendingLine();
            break;
        }
        pending.append(at, newline);
        TakeLine(pending, now);
        pending.clear();
        cut = markerLength = 0;
        at = newline + 1;
    }
}

void Converter::BoundPendingLine()
{
    if (pending.size() <= kLineLimit)
        return;
    // The end stays whole: a result line may still end the line.
    cut += pending.size() - kLineKept * 2 - markerLength;
    const std::string tail = pending.substr(pending.size() - kLineKept);
    const std::string marker = "[" + std::to_string(cut) + " bytes left out]";
    markerLength = marker.size();
    pending.resize(kLineKept);
    pending += marker + tail;
}

void Converter::TakeLine(const std::string& line, double now)
{
    lineSeconds = timing.timed ? now - lastLine : -1;
    lastLine = now;
    // Carriage returns part a line as a terminal shows it: each part may
    // be a result of its own.
    std::size_t size = line.size();
    while (size > 0 && (line[size - 1] == ' ' || line[size - 1] == '\t' ||
                        line[size - 1] == '\r'))
        --size;
    const std::size_t cr = line.find('\r');
    if (cr >= size) {
        Piece piece = Classify(line);
        if (piece.kind != Piece::Kind::Empty) {
            TakePiece(std::move(piece), '\n');
            return;
        }
        // An empty line (or one of blanks) ends the group.
        ReleaseHeld(held.size());
        FlushOutput();
        Append(writer->EndGroup(now, false));
        unpublished = true;
        return;
    }
    char separator = '\n';
    std::size_t start = 0;
    for (;;) {
        const std::size_t next = line.find('\r', start);
        const std::size_t stop =
            next == std::string::npos || next > size ? size : next;
        Piece piece = Classify(line.substr(start, stop - start));
        if (piece.kind != Piece::Kind::Empty)
            TakePiece(std::move(piece), separator);
        if (stop >= size)
            break;
        separator = '\r';
        start = stop + 1;
    }
}

void Converter::TakePiece(Piece piece, char separator)
{
    switch (piece.kind) {
    case Piece::Kind::Result:
        ReleaseHeld(held.size());
        if (!piece.before.empty())
            held.push_back({piece.before, separator});
        ReleaseHeld(held.size());
        FlushOutput();
        Decide(std::move(piece.name), piece.passed);
        return;
    case Piece::Kind::ShortResult: {
        // The library wrote the message's line breaks: the pieces before
        // this one whose bytes, with their breaks, fill the line.
        const std::size_t need = kWidth - piece.text.size();
        std::size_t bytes = 0;
        std::size_t first = held.size();
        while (first > 0 && bytes < need) {
            --first;
            bytes += held[first].text.size() + 1;
        }
        if (bytes == need && first < held.size()) {
            std::string name = held[first].text;
            for (std::size_t i = first + 1; i < held.size(); ++i)
                name += held[i].separator + held[i].text;
            name += separator + piece.name;
            ReleaseHeld(first);
            held.clear();
            heldBytes = 0;
            FlushOutput();
            Decide(std::move(name), piece.passed);
            return;
        }
        if (piece.leader) {
            // A failure is never lost, whatever came before it.
            ReleaseHeld(held.size());
            FlushOutput();
            Decide(std::move(piece.name), piece.passed);
            return;
        }
        break;
    }
    case Piece::Kind::Empty:
        return;
    case Piece::Kind::Other:
        break;
    }
    held.push_back({std::move(piece.text), separator});
    heldBytes += held.back().text.size() + 1;
    // Only the bytes a result's message can hold before its last piece.
    while (heldBytes > kWidth - kShortestEnd)
        ReleaseHeld(1);
}

void Converter::ReleaseHeld(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
        Held& piece = held[i];
        heldBytes -= piece.text.size() + 1;
        if (piece.separator == '\r' && haveOutputLine) {
            outputLine += '\r';
            outputLine += piece.text;
        } else {
            FlushOutput();
            outputLine = std::move(piece.text);
            haveOutputLine = true;
        }
    }
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(count));
}

void Converter::FlushOutput()
{
    if (!haveOutputLine)
        return;
    Append(writer->Output(outputLine));
    outputLine.clear();
    haveOutputLine = false;
}

void Converter::Decide(std::string name, bool passed)
{
    ++checks;
    failures += passed ? 0 : 1;
    Case decided;
    decided.name = std::move(name);
    decided.outcome = passed ? Case::Outcome::Passed : Case::Outcome::Failed;
    decided.seconds = lineSeconds;
    Append(writer->Decided(decided));
    unpublished = true;
}

void Converter::EndPendingLine(double now)
{
    if (!pending.empty()) {
        TakeLine(pending, now);
        pending.clear();
        cut = markerLength = 0;
    }
    ReleaseHeld(held.size());
    FlushOutput();
}

std::string Converter::Incomplete() const
{
    return "report incomplete: the run was still going on after " +
           std::to_string(checks) + " checks";
}

void Converter::Checkpoint(Publish when)
{
    if (!unpublished || !(when == Publish::Now || sink->Due()))
        return;
    const std::string incomplete = Incomplete();
    sink->Publish(writer->Head(latest, incomplete), writer->Tail(incomplete));
    unpublished = false;
}

void Converter::AddError(const std::string& name, double now)
{
    latest = now;
    EndPendingLine(now);
    ++errors;
    Case error;
    error.name = name;
    error.outcome = Case::Outcome::Error;
    error.seconds = timing.timed ? now - lastLine : -1;
    lastLine = now;
    Append(writer->Decided(error));
}

void Converter::EndInput(double now)
{
    latest = now;
    decoded.clear();
    decoder.Finish(decoded);
    Split(decoded.data(), decoded.size(), now);
    EndPendingLine(now);
}

bool Converter::Finish(double now)
{
    EndInput(now);
    Append(writer->EndGroup(now, true));
    return sink->Finish(writer->Head(now, ""), writer->Tail(""));
}

} // namespace report_tool
