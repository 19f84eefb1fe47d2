// The conversion of result lines into JUnit XML and TAP.
#include "Conversion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using report_tool::Classify;
using report_tool::Converter;
using report_tool::Format;
using report_tool::Line;
using report_tool::XmlEscape;

// A result line as the library writes it.
std::string ResultLine(const std::string& message, bool ok)
{
    const std::string tag = ok ? "[ OK ]" : "< FAILED >";
    std::string line = message.substr(0, 91 - tag.size());
    line.resize(91 - tag.size(), '.');
    return line + tag;
}

struct ClassifyCase
{
    const char* what;
    std::string line;
    Line::Kind kind;
    bool passed;
    std::string text;
};

TEST(Classify, TellsResultLinesFromOthers)
{
    const std::string full(85, 'x');
    const ClassifyCase cases[] = {
        {"passed", ResultLine("disk has space", true), Line::Kind::Result, true,
         "disk has space"},
        {"failed", ResultLine("ping answers", false), Line::Kind::Result, false,
         "ping answers"},
        {"carriage return dropped", ResultLine("crlf", true) + "\r",
         Line::Kind::Result, true, "crlf"},
        {"message filling the line", ResultLine(full, true), Line::Kind::Result,
         true, full},
        {"empty message", ResultLine("", false), Line::Kind::Result, false, ""},
        {"one character short", ResultLine("short", true).substr(1),
         Line::Kind::Other, false, ResultLine("short", true).substr(1)},
        {"one character long", "." + ResultLine("long", true),
         Line::Kind::Other, false, "." + ResultLine("long", true)},
        {"no tag at the end", std::string(91, '.'), Line::Kind::Other, false,
         std::string(91, '.')},
        {"program output", "connecting to 10.0.0.7", Line::Kind::Other, false,
         "connecting to 10.0.0.7"},
        {"empty", "", Line::Kind::Empty, false, ""},
        {"empty with carriage return", "\r", Line::Kind::Empty, false, ""},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Line line = Classify(c.line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.passed, c.passed);
        EXPECT_EQ(line.text, c.text);
    }
}

TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlForbids)
{
    const std::string replacement = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"plain text 100%", "plain text 100%"},
        {"a<b & c>d \"q\" 'a'",
         "a&lt;b &amp; c&gt;d &quot;q&quot; &apos;a&apos;"},
        {"tab\tend", "tab&#9;end"},
        {std::string("bell\x07zero", 9), "bell" + replacement + "zero"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"cut \xC3", "cut " + replacement},
        {"lone \x80 byte", "lone " + replacement + " byte"},
        {"overlong \xC0\xAF", "overlong " + replacement + replacement},
        {"surrogate \xED\xA0\x80",
         "surrogate " + replacement + replacement + replacement},
        {"non-character \xEF\xBF\xBE",
         "non-character " + replacement + replacement + replacement},
        {"beyond \xF4\x90\x80\x80",
         "beyond " + replacement + replacement + replacement + replacement},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEscape(c.first), c.second) << c.first;
}

// Converts a log fed in pieces of the given size.
std::string Convert(Format format, const std::string& log, std::size_t piece,
                    const char* extraFailure = nullptr)
{
    std::FILE* out = std::tmpfile();
    {
        Converter converter(format, "suite", out);
        for (std::size_t at = 0; at < log.size(); at += piece)
            converter.Feed(log.data() + at, std::min(piece, log.size() - at));
        if (extraFailure != nullptr)
            converter.AddFailure(extraFailure);
        converter.Finish();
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

const std::string kLog = "starting\n" + ResultLine("first", true) + "\n" +
                         "detail of first\n" + ResultLine("a<b # 2", false) +
                         "\r\n" + "\n\n" + ResultLine("third", true) + "\n" +
                         "trailing text";

TEST(Converter, WritesTap)
{
    const std::string expected = "TAP version 14\n"
                                 "# starting\n"
                                 "ok 1 - first\n"
                                 "# detail of first\n"
                                 "not ok 2 - a<b \\# 2\n"
                                 "# suite.2\n"
                                 "ok 3 - third\n"
                                 "# trailing text\n"
                                 "1..3\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kLog.size()})
        EXPECT_EQ(Convert(Format::Tap, kLog, piece), expected)
            << "pieces of " << piece;
}

TEST(Converter, WritesJunit)
{
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"suite\">\n"
        "  <testsuite name=\"suite.1\" tests=\"2\" failures=\"1\" "
        "errors=\"0\">\n"
        "    <testcase name=\"first\" classname=\"suite.1\">\n"
        "      <system-out>detail of first\n"
        "</system-out>\n"
        "    </testcase>\n"
        "    <testcase name=\"a&lt;b # 2\" classname=\"suite.1\">\n"
        "      <failure message=\"a&lt;b # 2\"/>\n"
        "    </testcase>\n"
        "    <system-out>starting\n"
        "</system-out>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"suite.2\" tests=\"1\" failures=\"0\" "
        "errors=\"0\">\n"
        "    <testcase name=\"third\" classname=\"suite.2\">\n"
        "      <system-out>trailing text\n"
        "</system-out>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "</testsuites>\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kLog.size()})
        EXPECT_EQ(Convert(Format::Junit, kLog, piece), expected)
            << "pieces of " << piece;
}

TEST(Converter, LogWithoutResultLinesIsAnEmptyReport)
{
    EXPECT_EQ(Convert(Format::Tap, "", 1), "TAP version 14\n1..0\n");
    EXPECT_EQ(Convert(Format::Tap, "\n\nhello\n", 1),
              "TAP version 14\n# hello\n1..0\n");
    EXPECT_EQ(Convert(Format::Junit, "\n", 1),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"suite\">\n</testsuites>\n");
}

TEST(Converter, ToolsOwnFailureJoinsTheLastGroup)
{
    const std::string log =
        ResultLine("one", true) + "\n" + ResultLine("two", true);
    EXPECT_EQ(Convert(Format::Tap, log, 5, "ended by signal 11 after 2 checks"),
              "TAP version 14\nok 1 - one\nok 2 - two\n"
              "not ok 3 - ended by signal 11 after 2 checks\n1..3\n");
}

TEST(Converter, CountsChecksAndFailures)
{
    std::FILE* out = std::tmpfile();
    Converter converter(Format::Tap, "suite", out);
    converter.Feed(kLog.data(), kLog.size());
    converter.Finish();
    EXPECT_EQ(converter.Checks(), 3);
    EXPECT_EQ(converter.Failures(), 1);
    std::fclose(out);
}

// A group is written once it ends, not held until the end of the log.
TEST(Converter, WritesEachGroupWhenItEnds)
{
    std::FILE* out = std::tmpfile();
    Converter converter(Format::Tap, "suite", out);
    const std::string group = ResultLine("first", true) + "\n\n";
    converter.Feed(group.data(), group.size());
    std::fflush(out);
    const long written = std::ftell(out);
    EXPECT_EQ(written,
              static_cast<long>(
                  std::string("TAP version 14\nok 1 - first\n").size()));
    converter.Finish();
    std::fclose(out);
}

} // namespace
