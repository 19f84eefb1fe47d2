#include "Conversion.h"

#include "ReportSink.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace report_tool {

namespace {

constexpr std::size_t kWidth = zupsysodt_layout::kLineCharacters;
constexpr const char* kOk = zupsysodt_layout::kPassedTag;
constexpr const char* kFailed = zupsysodt_layout::kFailedTag;
constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

bool EndsWith(const std::string& text, const char* tail)
{
    const std::size_t length = std::strlen(tail);
    return text.size() >= length &&
           text.compare(text.size() - length, length, tail) == 0;
}

// The length of the UTF-8 sequence at text[at] and the character it
// encodes, or 0 when it is not a well-formed sequence of a Unicode scalar.
std::size_t Utf8Length(const std::string& text, std::size_t at,
                       unsigned long& code)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[at + i]);
    };
    const unsigned char first = byte(0);
    std::size_t length;
    if (first < 0x80) {
        code = first;
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i) & 0x3F);
    }
    static const unsigned long kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF)
        return 0; // overlong, or beyond Unicode
    if (code >= 0xD800 && code <= 0xDFFF)
        return 0; // surrogates
    return length;
}

// Whether XML 1.0 allows the character.
bool XmlAllows(unsigned long code)
{
    if (code < 0x20)
        return code == '\t' || code == '\n' || code == '\r';
    return code != 0xFFFE && code != 0xFFFF;
}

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

class JunitWriter : public Writer
{
  public:
    JunitWriter(std::string suiteName, ReportSink& body, Clock runClock)
        : suite(std::move(suiteName)), sink(body), clock(runClock)
    {
    }

    void Output(const std::string& line, double) override
    {
        Open();
        if (group.cases.empty())
            group.output.push_back(line);
        else
            group.cases.back().output.push_back(line);
    }

    void Decided(const Case& decided, double) override
    {
        Open();
        group.cases.push_back(decided);
    }

    void EndGroup(double now, bool last) override
    {
        // An empty report still holds one suite.
        if (!open && groups == 0 && last)
            Open();
        if (!open)
            return;
        Write(now);
        group = Group();
        open = false;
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
        if (clock.timed)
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

    void Write(double now)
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
        if (clock.timed)
            xml += " time=\"" + Seconds(now - group.started) +
                   "\" timestamp=\"" +
                   Timestamp(clock.started +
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
            AppendOutput(xml, c.output, "      ");
            xml += "    </testcase>\n";
        }
        AppendOutput(xml, group.output, "    ");
        xml += "  </testsuite>\n";
        sink.Append(xml);
        written.tests += here.tests;
        written.failures += here.failures;
        written.errors += here.errors;
        lastEnd = now;
    }

    static void AppendOutput(std::string& xml,
                             const std::vector<std::string>& lines,
                             const char* indent)
    {
        if (lines.empty())
            return;
        xml += indent;
        xml += "<system-out>";
        for (const std::string& line : lines)
            xml += XmlEscape(line) + "\n";
        xml += "</system-out>\n";
    }

    std::string suite;
    ReportSink& sink;
    Clock clock;
    Group group;
    bool open = false;
    long groups = 0;
    double lastEnd = 0; // when the last written group ended
    Totals written;     // what the body holds
};

class TapWriter : public Writer
{
  public:
    TapWriter(int tapVersion, std::string suiteName, ReportSink& body)
        : version(tapVersion), suite(std::move(suiteName)), sink(body)
    {
    }

    void Output(const std::string& line, double) override
    {
        Open();
        sink.Append("# " + TapText(line, false) + "\n");
    }

    void Decided(const Case& decided, double) override
    {
        Open();
        ++number;
        std::string point =
            decided.outcome == Case::Outcome::Passed ? "ok " : "not ok ";
        point += std::to_string(number);
        if (!decided.name.empty())
            point += " - " + TapText(decided.name, true);
        sink.Append(point + "\n");
    }

    void EndGroup(double, bool) override { open = false; }

    std::string Head(double, const std::string&) const override
    {
        return "TAP version " + std::to_string(version) + "\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        if (incomplete.empty())
            return "1.." + std::to_string(number) + "\n";
        return "not ok " + std::to_string(number + 1) + " - " +
               TapText(incomplete, true) + "\n1.." +
               std::to_string(number + 1) + "\n";
    }

  private:
    // A group after the first is marked by a comment of its name.
    void Open()
    {
        if (open)
            return;
        open = true;
        if (++groups > 1)
            sink.Append("# " + TapText(suite, false) + "." +
                        std::to_string(groups) + "\n");
    }

    int version;
    std::string suite;
    ReportSink& sink;
    bool open = false;
    long groups = 0;
    long number = 0;
};

std::unique_ptr<Writer> MakeWriter(Format format, const std::string& suite,
                                   ReportSink& sink, Clock clock)
{
    if (format == Format::Tap13)
        return std::make_unique<TapWriter>(13, suite, sink);
    if (format == Format::Tap14)
        return std::make_unique<TapWriter>(14, suite, sink);
    return std::make_unique<JunitWriter>(suite, sink, clock);
}

} // namespace

Line Classify(std::string line)
{
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return {Line::Kind::Empty, false, {}, {}};
    const bool ok = EndsWith(line, kOk);
    if (line.size() >= kWidth && (ok || EndsWith(line, kFailed))) {
        const std::size_t start = line.size() - kWidth;
        std::size_t end = line.size() - std::strlen(ok ? kOk : kFailed);
        while (end > start && line[end - 1] == '.')
            --end;
        std::string before = line.substr(0, start);
        while (!before.empty() && before.back() == '\r')
            before.pop_back();
        return {Line::Kind::Result, ok, line.substr(start, end - start),
                std::move(before)};
    }
    return {Line::Kind::Other, false, std::move(line), {}};
}

std::string XmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        unsigned long code = 0;
        const std::size_t length = Utf8Length(text, at, code);
        if (length == 0 || !XmlAllows(code)) {
            escaped += kReplacement;
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (text[at]) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&apos;";
            break;
        // Kept as they are in attribute values too.
        case '\t':
            escaped += "&#9;";
            break;
        case '\r':
            escaped += "&#13;";
            break;
        case '\n':
            escaped += "&#10;";
            break;
        default:
            escaped.append(text, at, length);
            break;
        }
        at += length;
    }
    return escaped;
}

std::string TapText(const std::string& text, bool name)
{
    // Most text is printable ASCII, which stays as it is.
    bool plain = true;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || (name && c == '#')) {
            plain = false;
            break;
        }
    }
    if (plain)
        return text;
    std::string safe;
    safe.reserve(text.size());
    char escape[16];
    for (std::size_t at = 0; at < text.size();) {
        unsigned long code = 0;
        const std::size_t length = Utf8Length(text, at, code);
        if (length == 0 || code < 0x20 || code == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02X",
                          static_cast<unsigned char>(text[at]));
            safe += escape;
            at += length == 0 ? 1 : length;
            continue;
        }
        if ((code >= 0x80 && code <= 0x9F) || code == 0x2028 ||
            code == 0x2029) {
            std::snprintf(escape, sizeof escape, "\\u%04lX", code);
            safe += escape;
        } else if (name && code == '#') {
            safe += "\xEF\xBC\x83"; // U+FF03
        } else {
            safe.append(text, at, length);
        }
        at += length;
    }
    return safe;
}

Converter::Converter(Format format, const std::string& suite,
                     ReportSink& reportSink, Clock runClock)
    : writer(MakeWriter(format, suite, reportSink, runClock)), sink(reportSink),
      clock(runClock)
{
    sink.Begin(writer->Head(0, ""));
    unpublished = true; // the report that says the run has begun
}

Converter::~Converter() = default;

void Converter::Feed(const char* data, std::size_t size, double now)
{
    latest = now;
    const char* end = data + size;
    while (data < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(data, '\n', end - data));
        if (newline == nullptr) {
            pending.append(data, end);
            Bound();
            break;
        }
        pending.append(data, newline);
        TakeLine(std::move(pending), now);
        pending.clear();
        cut = markerLength = 0;
        data = newline + 1;
    }
    Checkpoint();
}

void Converter::Bound()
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

void Converter::TakeLine(std::string text, double now)
{
    Line line = Classify(std::move(text));
    const double seconds = clock.timed ? now - lastLine : -1;
    lastLine = now;
    switch (line.kind) {
    case Line::Kind::Empty:
        writer->EndGroup(now, false);
        unpublished = true;
        break;
    case Line::Kind::Result:
        if (!line.before.empty())
            writer->Output(line.before, now);
        ++checks;
        failures += line.passed ? 0 : 1;
        writer->Decided(
            {std::move(line.text),
             line.passed ? Case::Outcome::Passed : Case::Outcome::Failed,
             seconds,
             {}},
            now);
        unpublished = true;
        break;
    case Line::Kind::Other:
        writer->Output(line.text, now);
        break;
    }
}

void Converter::EndPendingLine(double now)
{
    if (!pending.empty()) {
        TakeLine(std::move(pending), now);
        pending.clear();
        cut = markerLength = 0;
    }
}

std::string Converter::Incomplete() const
{
    return "report incomplete: the run was still going on after " +
           std::to_string(checks) + " checks";
}

void Converter::Checkpoint(bool force)
{
    if (!unpublished || !(force || sink.Due()))
        return;
    const std::string incomplete = Incomplete();
    sink.Publish(writer->Head(latest, incomplete), writer->Tail(incomplete));
    unpublished = false;
}

void Converter::AddError(const std::string& name, double now)
{
    latest = now;
    EndPendingLine(now);
    ++errors;
    writer->Decided(
        {name, Case::Outcome::Error, clock.timed ? now - lastLine : -1, {}},
        now);
    lastLine = now;
}

void Converter::Finish(double now)
{
    latest = now;
    EndPendingLine(now);
    writer->EndGroup(now, true);
    sink.Finish(writer->Head(now, ""), writer->Tail(""));
}

} // namespace report_tool
