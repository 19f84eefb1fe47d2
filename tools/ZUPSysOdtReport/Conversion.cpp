#include "Conversion.h"

#include <ZUPSysOdtLineLayout.h>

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

// The length of the UTF-8 sequence at text[at], or 0 when it is not one, or
// encodes a character XML 1.0 does not allow.
std::size_t XmlCharacterLength(const std::string& text, std::size_t at)
{
    const auto byte = [&](std::size_t i) {
        return static_cast<unsigned char>(text[at + i]);
    };
    const unsigned char first = byte(0);
    if (first < 0x80)
        return first >= 0x20 || first == '\t' || first == '\n' || first == '\r'
                   ? 1
                   : 0;
    std::size_t length;
    unsigned long code;
    if ((first & 0xE0) == 0xC0) {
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
    if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return 0; // surrogates and non-characters
    return length;
}

std::string Attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

class JunitWriter : public Writer
{
  public:
    JunitWriter(std::string suiteName, std::FILE* file)
        : suite(std::move(suiteName)), out(file)
    {
    }

    void Begin() override
    {
        std::fprintf(
            out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites%s>\n",
            Attribute("name", suite).c_str());
    }

    void WriteGroup(const Group& group) override
    {
        ++groups;
        long failed = 0;
        for (const Case& c : group.cases)
            failed += c.passed ? 0 : 1;
        const std::string name = suite + "." + std::to_string(groups);
        std::fprintf(
            out,
            "  <testsuite%s tests=\"%zu\" failures=\"%ld\" errors=\"0\">\n",
            Attribute("name", name).c_str(), group.cases.size(), failed);
        for (const Case& c : group.cases) {
            std::fprintf(out, "    <testcase%s%s",
                         Attribute("name", c.name).c_str(),
                         Attribute("classname", name).c_str());
            if (c.passed && c.output.empty()) {
                std::fputs("/>\n", out);
                continue;
            }
            std::fputs(">\n", out);
            if (!c.passed)
                std::fprintf(out, "      <failure%s/>\n",
                             Attribute("message", c.name).c_str());
            WriteOutput(c.output, "      ");
            std::fputs("    </testcase>\n", out);
        }
        WriteOutput(group.output, "    ");
        std::fputs("  </testsuite>\n", out);
    }

    void End() override { std::fputs("</testsuites>\n", out); }

  private:
    void WriteOutput(const std::vector<std::string>& lines, const char* indent)
    {
        if (lines.empty())
            return;
        std::fprintf(out, "%s<system-out>", indent);
        for (const std::string& line : lines)
            std::fprintf(out, "%s\n", XmlEscape(line).c_str());
        std::fputs("</system-out>\n", out);
    }

    std::string suite;
    std::FILE* out;
    long groups = 0;
};

// TAP names end at a "#" (a directive) and take "\" as an escape.
std::string TapName(const std::string& name)
{
    std::string escaped;
    for (const char c : name) {
        if (c == '#' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

class TapWriter : public Writer
{
  public:
    TapWriter(int tapVersion, std::string suiteName, std::FILE* file)
        : version(tapVersion), suite(std::move(suiteName)), out(file)
    {
    }

    void Begin() override { std::fprintf(out, "TAP version %d\n", version); }

    void WriteGroup(const Group& group) override
    {
        ++groups;
        if (groups > 1)
            std::fprintf(out, "# %s.%ld\n", suite.c_str(), groups);
        Diagnostics(group.output);
        for (const Case& c : group.cases) {
            ++number;
            std::fprintf(out, "%s %ld%s%s\n", c.passed ? "ok" : "not ok",
                         number, c.name.empty() ? "" : " - ",
                         TapName(c.name).c_str());
            Diagnostics(c.output);
        }
    }

    void End() override { std::fprintf(out, "1..%ld\n", number); }

  private:
    void Diagnostics(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            std::fprintf(out, "# %s\n", line.c_str());
    }

    int version;
    std::string suite;
    std::FILE* out;
    long groups = 0;
    long number = 0;
};

} // namespace

Line Classify(std::string line)
{
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty())
        return {Line::Kind::Empty, false, {}};
    if (line.size() == kWidth) {
        const bool ok = EndsWith(line, kOk);
        if (ok || EndsWith(line, kFailed)) {
            std::size_t end = kWidth - std::strlen(ok ? kOk : kFailed);
            while (end > 0 && line[end - 1] == '.')
                --end;
            line.resize(end);
            return {Line::Kind::Result, ok, std::move(line)};
        }
    }
    return {Line::Kind::Other, false, std::move(line)};
}

std::string XmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = XmlCharacterLength(text, at);
        if (length == 0) {
            escaped += kReplacement;
            ++at;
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

std::unique_ptr<Writer> MakeWriter(Format format, const std::string& suite,
                                   std::FILE* out)
{
    if (format == Format::Tap)
        return std::make_unique<TapWriter>(14, suite, out);
    if (format == Format::Tap13)
        return std::make_unique<TapWriter>(13, suite, out);
    return std::make_unique<JunitWriter>(suite, out);
}

Converter::Converter(Format format, const std::string& suite, std::FILE* out)
    : writer(MakeWriter(format, suite, out))
{
    writer->Begin();
}

void Converter::Feed(const char* data, std::size_t size)
{
    const char* end = data + size;
    while (data < end) {
        const char* newline =
            static_cast<const char*>(std::memchr(data, '\n', end - data));
        if (newline == nullptr) {
            pending.append(data, end);
            return;
        }
        pending.append(data, newline);
        TakeLine(std::move(pending));
        pending.clear();
        data = newline + 1;
    }
}

void Converter::TakeLine(std::string text)
{
    Line line = Classify(std::move(text));
    switch (line.kind) {
    case Line::Kind::Empty:
        EndGroup();
        break;
    case Line::Kind::Result:
        ++checks;
        failures += line.passed ? 0 : 1;
        group.cases.push_back({std::move(line.text), line.passed, {}});
        break;
    case Line::Kind::Other:
        if (group.cases.empty())
            group.output.push_back(std::move(line.text));
        else
            group.cases.back().output.push_back(std::move(line.text));
        break;
    }
}

void Converter::EndPendingLine()
{
    if (!pending.empty()) {
        TakeLine(std::move(pending));
        pending.clear();
    }
}

void Converter::EndGroup()
{
    if (!group.Empty())
        writer->WriteGroup(group);
    group = Group();
}

void Converter::AddFailure(const std::string& name)
{
    EndPendingLine();
    group.cases.push_back({name, false, {}});
}

void Converter::Finish()
{
    EndPendingLine();
    EndGroup();
    writer->End();
}

} // namespace report_tool
