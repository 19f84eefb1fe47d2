// The conversion of result lines into JUnit XML and TAP.
#include "Conversion.h"
#include "ReportSink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using report_tool::Classify;
using report_tool::Converter;
using report_tool::Format;
using report_tool::Line;
using report_tool::TapText;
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
        {"text before it on its line", "." + ResultLine("long", true),
         Line::Kind::Result, true, "long"},
        {"no tag at the end", std::string(91, '.'), Line::Kind::Other, false,
         std::string(91, '.')},
        {"program output", "connecting to 10.0.0.7", Line::Kind::Other, false,
         "connecting to 10.0.0.7"},
        {"empty", "", Line::Kind::Empty, false, ""},
        {"empty with carriage return", "\r", Line::Kind::Empty, false, ""},
        {"two carriage returns dropped", ResultLine("crcr", false) + "\r\r",
         Line::Kind::Result, false, "crcr"},
        {"progress display before it",
         "copying 100%\r" + ResultLine("copied", false), Line::Kind::Result,
         false, "copied"},
        {"carriage return inside the message counts",
         ResultLine("half\rway", true), Line::Kind::Result, true, "half\rway"},
        {"zero byte inside the message",
         ResultLine(std::string("nul\0byte", 8), true), Line::Kind::Result,
         true, std::string("nul\0byte", 8)},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Line line = Classify(c.line);
        EXPECT_EQ(line.kind, c.kind);
        EXPECT_EQ(line.passed, c.passed);
        EXPECT_EQ(line.text, c.text);
    }
    // What stood before a result line on its line is kept.
    EXPECT_EQ(Classify("copying 100%\r" + ResultLine("copied", true)).before,
              "copying 100%");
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
        {"non-character \xEF\xBF\xBE", "non-character " + replacement},
        {"beyond \xF4\x90\x80\x80",
         "beyond " + replacement + replacement + replacement + replacement},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlEscape(c.first), c.second) << c.first;
}

TEST(TapText, NoLineBreaksNoDirectivesValidUtf8)
{
    struct Row
    {
        std::string text;
        bool name;
        std::string safe;
    };
    const Row rows[] = {
        {"plain text 100%", true, "plain text 100%"},
        {"release build # TODO: check signing", true,
         "release build \xEF\xBC\x83 TODO: check signing"},
        {"output # stays", false, "output # stays"},
        {"cr\rlf\ntab\tbell\x07"
         "del\x7F",
         false, "cr\\x0Dlf\\x0Atab\\x09bell\\x07del\\x7F"},
        {std::string("nul\0kept", 8), true, "nul\\x00kept"},
        {"line\xE2\x80\xA8para\xE2\x80\xA9next\xC2\x85", false,
         "line\\u2028para\\u2029next\\u0085"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", true, "caf\xC3\xA9 \xF0\x9F\x98\x80"},
        {"bad \xFF\xC0\xAF cut \xC3", false, "bad \\xFF\\xC0\\xAF cut \\xC3"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(TapText(row.text, row.name), row.safe) << row.text;
}

std::string ReadAll(std::FILE* file)
{
    std::string text;
    std::rewind(file);
    char chunk[4096];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return text;
}

// Converts a log fed in pieces of the given size, as the command line does
// for standard output.
std::string Convert(Format format, const std::string& log, std::size_t piece,
                    const char* extraError = nullptr)
{
    std::FILE* out = std::tmpfile();
    {
        const auto sink = format == Format::Junit ? report_tool::SpoolTo(out)
                                                  : report_tool::StreamTo(out);
        Converter converter(format, "suite", *sink);
        for (std::size_t at = 0; at < log.size(); at += piece)
            converter.Feed(log.data() + at, std::min(piece, log.size() - at));
        if (extraError != nullptr)
            converter.AddError(extraError);
        converter.Finish();
    }
    const std::string text = ReadAll(out);
    std::fclose(out);
    return text;
}

const std::string kLog = "starting\n" + ResultLine("first", true) + "\n" +
                         "detail of first\n" + ResultLine("a<b # 2", false) +
                         "\r\n" + "\n\n" + ResultLine("third", true) + "\n" +
                         "trailing text";

TEST(Converter, WritesTap)
{
    const std::string expected = "TAP version 13\n"
                                 "# starting\n"
                                 "ok 1 - first\n"
                                 "# detail of first\n"
                                 "not ok 2 - a<b \xEF\xBC\x83 2\n"
                                 "# suite.2\n"
                                 "ok 3 - third\n"
                                 "# trailing text\n"
                                 "1..3\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kLog.size()})
        EXPECT_EQ(Convert(Format::Tap13, kLog, piece), expected)
            << "pieces of " << piece;
}

TEST(Converter, WritesJunit)
{
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"suite\" tests=\"3\" failures=\"1\" "
        "errors=\"0\">\n"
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
    EXPECT_EQ(Convert(Format::Tap13, "", 1), "TAP version 13\n1..0\n");
    EXPECT_EQ(Convert(Format::Tap14, "\n\nhello\n", 1),
              "TAP version 14\n# hello\n1..0\n");
    // One empty suite: some JUnit readers fail on none at all.
    EXPECT_EQ(Convert(Format::Junit, "\n", 1),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"suite\" tests=\"0\" failures=\"0\" "
              "errors=\"0\">\n"
              "  <testsuite name=\"suite.1\" tests=\"0\" failures=\"0\" "
              "errors=\"0\">\n  </testsuite>\n"
              "</testsuites>\n");
}

TEST(Converter, ToolsOwnCaseIsAnErrorInTheLastGroup)
{
    const std::string log =
        ResultLine("one", true) + "\n" + ResultLine("two", true);
    const char* ending = "ended by signal 11 after 2 checks";
    EXPECT_EQ(Convert(Format::Tap13, log, 5, ending),
              "TAP version 13\nok 1 - one\nok 2 - two\n"
              "not ok 3 - ended by signal 11 after 2 checks\n1..3\n");
    const std::string junit = Convert(Format::Junit, log, 5, ending);
    EXPECT_NE(junit.find("<testsuites name=\"suite\" tests=\"3\" "
                         "failures=\"0\" errors=\"1\">"),
              std::string::npos)
        << junit;
    EXPECT_NE(junit.find("<error message=\"ended by signal 11 after 2 "
                         "checks\"/>"),
              std::string::npos)
        << junit;
}

TEST(Converter, CountsChecksAndFailures)
{
    std::FILE* out = std::tmpfile();
    const auto sink = report_tool::StreamTo(out);
    Converter converter(Format::Tap13, "suite", *sink);
    converter.Feed(kLog.data(), kLog.size());
    converter.Finish();
    EXPECT_EQ(converter.Checks(), 3);
    EXPECT_EQ(converter.Failures(), 1);
    std::fclose(out);
}

// A line that never ends (a progress display rewriting itself) is held in
// bounded memory, and a result line at its end still counts.
TEST(Converter, EndlessLineIsCutInTheMiddle)
{
    std::string log;
    for (int i = 0; i < 200000; ++i)
        log += "copying " + std::to_string(i % 100) + "%\r";
    const std::size_t progress = log.size();
    log += ResultLine("copied", false) + "\n";
    const std::string tap = Convert(Format::Tap13, log, 4096);
    EXPECT_NE(tap.find("\nnot ok 1 - copied\n1..1\n"), std::string::npos)
        << tap.substr(tap.size() - 200);
    const std::size_t left = tap.find(" bytes left out]");
    ASSERT_NE(left, std::string::npos);
    const std::size_t number = tap.rfind('[', left) + 1;
    // At least its first and last 4 KiB are kept, and at most 64 KiB.
    const std::size_t cut = std::stoul(tap.substr(number, left - number));
    EXPECT_LE(cut, progress - 8192);
    EXPECT_GE(cut, progress - 64 * 1024);
    EXPECT_LT(tap.size(), 256u * 1024) << "the whole progress was kept";
}

// TAP is written as it is read: a case is in the stream once its line is.
TEST(Converter, TapStreamsEachCase)
{
    std::FILE* out = std::tmpfile();
    const auto sink = report_tool::StreamTo(out);
    Converter converter(Format::Tap13, "suite", *sink);
    const std::string line = ResultLine("first", true) + "\n";
    converter.Feed(line.data(), line.size());
    EXPECT_EQ(ReadAll(out), "TAP version 13\nok 1 - first\n");
    std::fseek(out, 0, SEEK_END);
    converter.Finish();
    std::fclose(out);
}

// A published report is whole at every moment: the groups decided so far,
// and a case that says the run is still going on.
TEST(Converter, PublishedReportIsWholeAndSaysItIsIncomplete)
{
    const std::string path = testing::TempDir() + "published.xml";
    std::remove(path.c_str());
    const auto read = [&] {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return std::string("<missing>");
        const std::string text = ReadAll(file);
        std::fclose(file);
        return text;
    };
    const auto sink = report_tool::PublishTo(path);
    Converter converter(Format::Junit, "suite", *sink);
    converter.Checkpoint(true);
    EXPECT_NE(read().find("tests=\"1\" failures=\"0\" errors=\"1\""),
              std::string::npos)
        << read();

    const std::string group =
        ResultLine("first", false) + "\n\n" + ResultLine("second", true) + "\n";
    converter.Feed(group.data(), group.size());
    converter.Checkpoint(true);
    const std::string interim = read();
    EXPECT_NE(interim.find("<testsuites name=\"suite\" tests=\"2\" "
                           "failures=\"1\" errors=\"1\">"),
              std::string::npos)
        << interim;
    EXPECT_NE(interim.find("name=\"report incomplete: the run was still going "
                           "on after 2 checks\""),
              std::string::npos)
        << interim;
    EXPECT_EQ(interim.find("second"), std::string::npos)
        << "a group is published when it ends";
    EXPECT_EQ(interim.substr(interim.size() - 14), "</testsuites>\n");

    converter.Finish();
    const std::string final = read();
    EXPECT_EQ(final.find("incomplete"), std::string::npos) << final;
    EXPECT_NE(final.find("tests=\"2\" failures=\"1\" errors=\"0\""),
              std::string::npos)
        << final;
    std::remove(path.c_str());
}

} // namespace
