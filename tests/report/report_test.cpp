// The conversion of result lines into JUnit XML and TAP, and the verdict
// on a run.
#include "Colour.h"
#include "Conversion.h"
#include "Files.h"
#include "Markdown.h"
#include "ReportSink.h"
#include "Sinks.h"
#include "Summary.h"
#include "Text.h"
#include "Verdict.h"

#include <ZUPSysOdtLineLayout.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#  include <sys/resource.h>
#endif

namespace {

using zupsysodt::report::Converter;
using zupsysodt::report::Format;
using zupsysodt::report::TapField;
using zupsysodt::report::TapText;
using zupsysodt::report::XmlEscape;

// Width of a result line in bytes, tag included and line end excluded. The lengths below are
// derived from it, so the tests follow a change of the layout.
constexpr std::size_t kWidth = zupsysodt::layout::kLineCharacters;
// Some cases below spell the tags out as "[ OK ]" and "< FAILED >" instead, to quote them inside
// messages. Those literals have to agree with the layout's tags.
const std::string kOk = zupsysodt::layout::kPassedTag;
const std::string kFailed = zupsysodt::layout::kFailedTag;

// A result line as the library writes it.
std::string ResultLine(const std::string& message, bool ok)
{
    const std::string& tag = ok ? kOk : kFailed;
    // Too long a message is cut by bytes, which can leave half of a UTF-8 character before the
    // tag; several cases below depend on that. A shorter one is padded with dots. Either way the
    // result is exactly kWidth bytes, without a line end, so callers add "\n", "\r\n" or nothing.
    std::string line = message.substr(0, kWidth - tag.size());
    line.resize(kWidth - tag.size(), '.');
    return line + tag;
}

TEST(XmlEscape, EscapesMarkupAndReplacesWhatXmlForbids)
{
    const std::string replacement = "\xEF\xBF\xBD";
    // The number of replacements matters. An ill-formed sequence gives one for each byte, so the
    // overlong C0 AF gives two and the encoded surrogate three. EF BF BE is well formed but names
    // a noncharacter, so its three bytes give one. The tab becomes a reference because a parser
    // would turn a literal one in an attribute into a blank.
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
        // Selects TapField::Name when true, else TapField::Comment.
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
        // Noncharacters that YAML refuses in a failure's block.
        {"non\xEF\xBF\xBE"
         "char\xEF\xBF\xBF",
         false, "non\\uFFFEchar\\uFFFF"},
        {"bad \xFF\xC0\xAF cut \xC3", false, "bad \\xFF\\xC0\\xAF cut \\xC3"},
        // A backslash of the text cannot be taken for an escape.
        {"literal \\x41 and C:\\dir", true, "literal \\\\x41 and C:\\\\dir"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(
            TapText(row.text, row.name ? TapField::Name : TapField::Comment),
            row.safe)
            << row.text;
}

std::string ReadAll(std::FILE* file)
{
    std::string text;
    // Rewinding also makes it valid to read a stream that was just written. The position is left
    // at the end of the file, and a caller that goes on writing must position the stream again
    // first.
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
    // An unnamed file that disappears when it is closed, so the tests leave nothing behind.
    std::FILE* out = std::tmpfile();
    {
        // The suite's name is fixed here, which is why the expected reports speak of suite.1,
        // suite.2 and so on. The block ends the converter's life before the file is read.
        Converter converter({format, "suite"},
                            zupsysodt::report::StreamSink(format, out));
        // The last piece is whatever remains: 10 bytes in pieces of 7 are fed as 7 and 3. An empty
        // log feeds nothing at all, and the report then comes from Finish alone.
        for (std::size_t at = 0; at < log.size(); at += piece)
            converter.Feed(log.data() + at, std::min(piece, log.size() - at));
        // The tool's own error goes in after all input and before Finish, so it is the last case
        // of the report and is part of its totals.
        if (extraError != nullptr)
            converter.AddError(extraError);
        converter.Finish();
    }
    const std::string text = ReadAll(out);
    std::fclose(out);
    return text;
}

// TAP without the YAML blocks of its failed points, for the tests of what
// else it says.
std::string WithoutDiagnostics(std::string tap)
{
    // The match begins at the newline that ends the "not ok" line. Erasing starts one past it, so
    // that line keeps its end. The search resumes at the same place, where the text after the
    // removed block now stands.
    for (std::size_t at = tap.find("\n  ---\n"); at != std::string::npos;
         at = tap.find("\n  ---\n", at)) {
        const std::size_t end = tap.find("\n  ...\n", at);
        // A block without its closing line is left in place, so the comparison that follows shows
        // it instead of losing the rest of the stream.
        if (end == std::string::npos)
            break;
        // The 7 is the length of "\n  ...\n". Both markers go with the text between them.
        tap.erase(at + 1, end + 7 - (at + 1));
    }
    return tap;
}

// Covers output before a check, between checks and after the last one, a CR LF line end, two empty
// lines in a row and a last line without an end. The two empty lines part the log into two groups,
// not three. The failing name holds characters that XML and TAP each have to escape.
const std::string kLog = "starting\n" + ResultLine("first", true) + "\n" +
                         "detail of first\n" + ResultLine("a<b # 2", false) +
                         "\r\n" + "\n\n" + ResultLine("third", true) + "\n" +
                         "trailing text";

TEST(Converter, WritesTap)
{
    // Output is streamed as a comment when it is read, so a failure's output shows twice: once as
    // a comment, then in its YAML block. The first group is not announced; "# suite.2" marks the
    // start of the second. The plan comes last because the number of points is not known earlier.
    const std::string expected = "TAP version 13\n"
                                 "# starting\n"
                                 "ok 1 - first\n"
                                 "# detail of first\n"
                                 "not ok 2 - a<b \xEF\xBC\x83 2\n"
                                 "  ---\n"
                                 "  message: |\n"
                                 "    detail of first\n"
                                 "  output: |\n"
                                 "    detail of first\n"
                                 "  ...\n"
                                 "# suite.2\n"
                                 "ok 3 - third\n"
                                 "# trailing text\n"
                                 "1..3\n";
    // Single bytes put a boundary at every possible place, such as between CR and LF or inside a
    // tag. The report must not depend on how the log was cut up.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kLog.size()})
        EXPECT_EQ(Convert(Format::Tap13, kLog, piece), expected)
            << "pieces of " << piece;
}

TEST(Converter, WritesJunit)
{
    // Here "starting" belongs to the check that follows it, "detail of first" to the failure after
    // it and "trailing text" to the suite, as no check follows. The totals stand in the opening
    // tags, ahead of the cases they count. The "#" needs no escape in XML.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<testsuites name=\"suite\" tests=\"3\" failures=\"1\" "
        "errors=\"0\">\n"
        "  <testsuite name=\"suite.1\" tests=\"2\" failures=\"1\" "
        "errors=\"0\">\n"
        "    <testcase name=\"first\" classname=\"suite.1\">\n"
        "      <system-out>starting\n"
        "</system-out>\n"
        "    </testcase>\n"
        "    <testcase name=\"a&lt;b # 2\" classname=\"suite.1\">\n"
        "      <failure message=\"detail of first\">detail of first\n"
        "</failure>\n"
        "    </testcase>\n"
        "  </testsuite>\n"
        "  <testsuite name=\"suite.2\" tests=\"1\" failures=\"0\" "
        "errors=\"0\">\n"
        "    <testcase name=\"third\" classname=\"suite.2\"/>\n"
        "    <system-out>trailing text\n"
        "</system-out>\n"
        "  </testsuite>\n"
        "</testsuites>\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, kLog.size()})
        EXPECT_EQ(Convert(Format::Junit, kLog, piece), expected)
            << "pieces of " << piece;
}

TEST(Converter, LogWithoutResultLinesIsAnEmptyReport)
{
    // "1..0" is a valid plan of no points, so a reader can tell an empty run from a stream that
    // was cut short.
    EXPECT_EQ(Convert(Format::Tap13, "", 1), "TAP version 13\n1..0\n");
    // Empty lines before any content open no group, so no "# suite.2" appears before the output.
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
    // The second line has no line end: Finish still has to count it, and the tool's own case must
    // come after it.
    const std::string log =
        ResultLine("one", true) + "\n" + ResultLine("two", true);
    const char* ending = "ended by signal 11 after 2 checks";
    // The error takes the next number, 3, and the plan counts it. With no output before it, its
    // text is the message and the block has no output part.
    EXPECT_EQ(Convert(Format::Tap13, log, 5, ending),
              "TAP version 13\nok 1 - one\nok 2 - two\n"
              "not ok 3 - ended by signal 11 after 2 checks\n"
              "  ---\n  message: |\n    ended by signal 11 after 2 checks\n"
              "  ...\n1..3\n");
    // JUnit keeps the two kinds apart: the tool's case raises errors, not failures, while tests
    // counts it with the checks.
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

// The summary's counts, and its failed checks in the groups the report
// puts them in: a group of output alone counts too.
TEST(Converter, CountsChecksFailuresAndTheirGroups)
{
    // Group 1 holds "first" and the failure, group 2 "third" and the trailing text, group 3
    // nothing but output, group 4 "fourth". Group 3 has no check but still uses up its number, so
    // "fourth" is in suite.4.
    const std::string log =
        kLog + "\n\nonly output\n\n" + ResultLine("fourth", false) + "\n";
    // The converter is built here instead of through Convert, because its counters are asked for
    // after Finish.
    std::FILE* out = std::tmpfile();
    Converter converter({Format::Tap13, "suite"},
                        zupsysodt::report::StreamTo(out));
    converter.Feed(log.data(), log.size());
    converter.Finish();
    EXPECT_EQ(converter.Checks(), 4);
    EXPECT_EQ(converter.Failures(), 2);
    EXPECT_EQ(converter.Groups(), 4);
    std::vector<std::pair<long, std::string>> failed;
    for (const zupsysodt::report::Case& check : converter.FailedChecks())
        failed.emplace_back(check.group, check.name);
    // The names are the plain text of the lines: "a<b # 2" keeps its "#". Escaping is left to each
    // output, since TAP, XML and Markdown need different ones.
    const std::vector<std::pair<long, std::string>> expected = {{1, "a<b # 2"},
                                                                {4, "fourth"}};
    EXPECT_EQ(failed, expected);
    const std::string tap = ReadAll(out);
    EXPECT_NE(tap.find("# suite.4\nnot ok 4 - fourth\n"), std::string::npos)
        << tap;
    // Both formats have to number the groups alike, as the summary refers to a failure by its
    // group's number.
    const std::string junit = Convert(Format::Junit, log, log.size());
    EXPECT_NE(junit.find("<testcase name=\"fourth\" classname=\"suite.4\">"),
              std::string::npos)
        << junit;
    std::fclose(out);
}

// A line that never ends (a progress display rewriting itself) is held in
// bounded memory, and a result line at its end still counts.
TEST(Converter, EndlessLineIsCutInTheMiddle)
{
    std::string log;
    // Each rewrite ends in CR without LF. Ten of every hundred numbers have one digit, so a
    // hundred take 10 * 11 + 90 * 12 = 1190 bytes and the whole comes to 2,380,000, far beyond
    // what may be kept.
    for (int i = 0; i < 200000; ++i)
        log += "copying " + std::to_string(i % 100) + "%\r";
    // The size before the result line is added, so the bounds below are measured against the
    // progress text alone.
    const std::size_t progress = log.size();
    log += ResultLine("copied", false) + "\n";
    const std::string tap = Convert(Format::Tap13, log, 4096);
    // The tag stands at the end of the huge line, after the cut. Losing it would turn a failed run
    // into one without checks.
    EXPECT_NE(WithoutDiagnostics(tap).find("\nnot ok 1 - copied\n1..1\n"),
              std::string::npos)
        << tap.substr(tap.size() - 200);
    const std::size_t left = tap.find(" bytes left out]");
    ASSERT_NE(left, std::string::npos);
    // The count stands between "[" and " bytes left out]". It is read from the report itself, so
    // the bounds also check that the number told to the reader is plausible.
    const std::size_t number = tap.rfind('[', left) + 1;
    // At least its first and last 4 KiB are kept, and at most 64 KiB.
    const std::size_t cut = std::stoul(tap.substr(number, left - number));
    // For 2,380,000 bytes the count has to lie between 2,314,464, with 64 KiB kept, and 2,371,808,
    // with 8 KiB kept.
    EXPECT_LE(cut, progress - 8192);
    EXPECT_GE(cut, progress - 64 * 1024);
    // The limit is wider than 64 KiB because a failure's output appears both as comments and in
    // its YAML block, with prefixes on the lines.
    EXPECT_LT(tap.size(), 256u * 1024) << "the whole progress was kept";
}

// TAP is written as it is read: a case is in the stream once its line is.
TEST(Converter, TapStreamsEachCase)
{
    std::FILE* out = std::tmpfile();
    Converter converter({Format::Tap13, "suite"},
                        zupsysodt::report::StreamTo(out));
    const std::string line = ResultLine("first", true) + "\n";
    converter.Feed(line.data(), line.size());
    // Finish has not run yet, so the point is there but the plan is not. A reader that follows the
    // stream sees each result without waiting for the end.
    EXPECT_EQ(ReadAll(out), "TAP version 13\nok 1 - first\n");
    // ReadAll left the stream in reading mode. C requires a positioning call before the next write
    // on it, and the end is where the plan has to go.
    std::fseek(out, 0, SEEK_END);
    converter.Finish();
    std::fclose(out);
}

// A published report is whole at every moment: the groups decided so far,
// and a case that says the run is still going on.
TEST(Converter, PublishedReportIsWholeAndSaysItIsIncomplete)
{
    const std::string path = testing::TempDir() + "published.xml";
    // A report left by an earlier run would satisfy the first check even if nothing were
    // published.
    std::remove(path.c_str());
    // Opens the path anew each time, as another program would, so it sees what is published under
    // that name and not what the converter still holds. A missing file gives a text that no
    // expectation matches.
    const auto read = [&] {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr)
            return std::string("<missing>");
        const std::string text = ReadAll(file);
        std::fclose(file);
        return text;
    };
    zupsysodt::report::OutputPlan plan;
    std::string err;
    ASSERT_TRUE(zupsysodt::report::PlanOutput(path, &plan, &err)) << err;
    Converter converter({Format::Junit, "suite"},
                        zupsysodt::report::PublishTo(plan));
    // Published before any input: if the run dies at once, a reader finds a report with an error
    // instead of no file or an old one. The one test it counts is the case that says the run is
    // incomplete.
    converter.Checkpoint(Converter::Publish::Now);
    EXPECT_NE(read().find("tests=\"1\" failures=\"0\" errors=\"1\""),
              std::string::npos)
        << read();

    // The empty line ends the group of "first"; the group of "second" is still open when the next
    // checkpoint comes.
    const std::string group =
        ResultLine("first", false) + "\n\n" + ResultLine("second", true) + "\n";
    converter.Feed(group.data(), group.size());
    converter.Checkpoint(Converter::Publish::Now);
    const std::string interim = read();
    // Two tests: the failure in the finished group and the "incomplete" error. The passed check is
    // not among them, though the error's text speaks of 2 checks, since it counts what was read
    // and not what was published.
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
    // 14 is the length of "</testsuites>" and its newline. The closing tag at the very end shows
    // that even an interim report is a complete document.
    EXPECT_EQ(interim.substr(interim.size() - 14), "</testsuites>\n");

    converter.Finish();
    const std::string final = read();
    // The final report replaces the interim one. The "incomplete" case was never a result, so
    // errors goes back to 0 and tests now counts the two real checks.
    EXPECT_EQ(final.find("incomplete"), std::string::npos) << final;
    EXPECT_NE(final.find("tests=\"2\" failures=\"1\" errors=\"0\""),
              std::string::npos)
        << final;
    std::remove(path.c_str());
}

// The test points of a TAP stream: "ok NAME" or "not ok NAME" each.
std::vector<std::string> Points(const std::string& tap)
{
    std::vector<std::string> points;
    std::size_t at = 0;
    while (at < tap.size()) {
        // A last line without a newline still counts. For it, end + 1 goes past the size and ends
        // the loop.
        std::size_t end = tap.find('\n', at);
        if (end == std::string::npos)
            end = tap.size();
        const std::string line = tap.substr(at, end - at);
        // The longer prefix is tried at the start of the line, so a comment or YAML line that
        // contains "ok" further in is not taken for a point.
        const bool failed = line.compare(0, 7, "not ok ") == 0;
        if (failed || line.compare(0, 3, "ok ") == 0) {
            // The first " - " is the separator after the number, so a name with its own " - "
            // stays whole: "ok 2 - a - b" gives "ok a - b". The number is dropped, and a point
            // without a separator gets an empty name.
            const std::size_t dash = line.find(" - ");
            points.push_back((failed ? "not ok " : "ok ") +
                             (dash == std::string::npos
                                  ? std::string()
                                  : line.substr(dash + 3)));
        }
        at = end + 1;
    }
    return points;
}

// Blanks without end after a tag hold it open in bounded memory: its bytes
// go as output, and its line end still makes it a check.
TEST(Converter, EndlessBlanksAfterATagStillCloseIt)
{
    // A mebibyte of blanks follows the failing tag, far more than the converter may hold while it
    // waits to learn whether the line ends there.
    const std::string log = ResultLine("held", false) +
                            std::string(1 << 20, ' ') + "\n" +
                            ResultLine("next", true) + "\n";
    const std::string tap = Convert(Format::Tap13, log, 4096);
    // The failure counts but its name is gone, which is the price of the bounded memory. The next
    // check keeps its name, so the long line does not spoil what follows it.
    EXPECT_EQ(Points(tap), (std::vector<std::string>{"not ok ", "ok next"}))
        << tap;
}

// Takes ASCII alone, since each character becomes its own byte and a zero: "A" is 41 00 in
// little-endian order and 00 41 in big-endian. The mark is optional because some writers add none
// and the converter then has to recognise the encoding from the bytes.
std::string Utf16(const std::string& ascii, bool little, bool mark)
{
    std::string out;
    if (mark)
        out += little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
        if (little) {
            out += c;
            out += '\0';
        } else {
            out += '\0';
            out += c;
        }
    }
    return out;
}

// Bytes as a UTF-16LE writer that makes a unit of each byte writes them
// (the "C" locale, an OEM code page), with a byte order mark.
std::string UnitPerByte(const std::string& bytes)
{
    std::string out = "\xFF\xFE";
    // The high byte is zero, so a unit has the number of its byte: C3 becomes C3 00, which is
    // U+00C3. A UTF-8 character of two bytes therefore arrives as two characters, and the line
    // still has one unit per byte the library wrote.
    for (const char c : bytes) {
        out += c;
        out += '\0';
    }
    return out;
}

// The characters code page 437 (a console's OEM code page) gives the bytes
// beyond ASCII that these tests write: those of "\xC3\xA9" and
// "\xE2\x86\x92".
char16_t Cp437(unsigned char byte)
{
    // Bytes not listed keep their number, which is right for ASCII. A test that writes another
    // byte beyond ASCII needs its code page 437 character added here first.
    switch (byte) {
    case 0xC3:
        return u'\u251C';
    case 0xA9:
        return u'\u2310';
    case 0xE2:
        return u'\u0393';
    case 0x86:
        return u'\u00E5';
    case 0x92:
        return u'\u00C6';
    default:
        return byte;
    }
}

// Bytes as Windows PowerShell 5.1's ">" writes them: each byte through code
// page 437 as a UTF-16LE unit, with a byte order mark; and those characters
// in UTF-8, as a name shows them.
std::string UnitPerOemByte(const std::string& bytes)
{
    // Unlike in UnitPerByte, the high byte can be other than zero: C3 becomes U+251C, written as
    // 1C 25. The line keeps one unit per byte, but the units no longer have the bytes' numbers.
    std::string out = "\xFF\xFE";
    for (const char c : bytes) {
        const char16_t unit = Cp437(static_cast<unsigned char>(c));
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}
// Gives the name a report shows for such a log, without a byte order mark. The bytes C3 A9 come
// out as U+251C and U+2310, six bytes in UTF-8, and not as the character the program meant.
std::string Cp437Text(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes)
        zupsysodt::report::AppendUtf8(out,
                                      Cp437(static_cast<unsigned char>(c)));
    return out;
}

// Each byte as the character of the same number, in UTF-8.
std::string Latin1(const std::string& bytes)
{
    std::string out;
    for (const char c : bytes) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {
            // Two bytes are enough for a number below 0x100. C3 gives C0 | 3 = C3 and 80 | 03 =
            // 83, which is U+00C3 in UTF-8.
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

// UTF-16LE units as bytes.
std::string Utf16Le(const std::u16string& units)
{
    std::string out;
    // Units go out as they are, low byte first: U+2500 becomes 00 25. No mark is added, and a
    // caller that wants one puts U+FEFF first.
    for (const char16_t unit : units) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

std::string Repeat(const std::string& text, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += text;
    return out;
}

// The text as the tool's --color always pass-through writes it.
std::string Coloured(const std::string& text)
{
    zupsysodt::report::TagColours colours;
    return colours.Colour(text.data(), text.size()) + colours.Flush();
}

struct LogCase
{
    const char* what;
    std::string log;
    // All points the log must give, in order, as Points returns them. An empty list means that
    // nothing in the log may count as a check.
    std::vector<std::string> points;
};

// However the lines reach the log, every result counts, and a failure is
// never lost.
TEST(Converter, EveryResultCounts)
{
    // As the library writes a message that holds a line break.
    const std::string broken =
        ResultLine("value was 5\nexpected 7", false) + "\n";
    const std::string twoBreaks = ResultLine("a\nb\nc", true) + "\n";
    // The usual pair, one passed and one failed, that is put through the encodings below. A reader
    // that drops the log's end loses the failure, not the pass.
    const std::string log =
        ResultLine("first", true) + "\n" + ResultLine("second", false) + "\n";
    // A message that fills a passing line to its tag, so not a single dot marks where the text
    // ends.
    const std::string x(kWidth - kOk.size(), 'x');
    // A failing message that fills its room, and how a TAP name shows it.
    const std::size_t room = kWidth - kFailed.size();
    // Pads the start with x up to the room, so a failing line has no dots either. x is cut for the
    // shorter passing tag and is therefore long enough for this.
    const auto failing = [&](const std::string& start) {
        return ResultLine(start + x.substr(0, room - start.size()), false) +
               "\n";
    };
    // The size is that of the start as it was written, not as shown: "abc \n" is 5 bytes although
    // its name shows "abc \x0A", which is 8. With the wrong size the expected number of x would be
    // off.
    const auto shown = [&](const std::string& start, std::size_t size) {
        return "not ok " + start + x.substr(0, room - size);
    };
    // As Windows' text mode writes a log: every newline as CR LF.
    const auto crlf = [](const std::string& text) {
        // Also turns a newline inside a message into CR LF, so a result line then takes more bytes
        // in the log than the library wrote. The name must still show \x0A alone.
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    // The groups of cases cover plain lines, line breaks inside messages, quoted tags, line ends
    // of other kinds, and logs in UTF-16 or in mixed encodings. A tag counts when its line ends
    // after it, blanks allowed: "x...[ OK ] or not" gives no check. A row of dots without a tag
    // gives none either.
    const LogCase cases[] = {
        {"passed",
         ResultLine("disk has space", true) + "\n",
         {"ok disk has space"}},
        {"failed",
         ResultLine("ping answers", false) + "\n",
         {"not ok ping answers"}},
        {"a message filling the line", ResultLine(x, true) + "\n", {"ok " + x}},
        {"an empty message", ResultLine("", false) + "\n", {"not ok "}},
        {"text before it on its line",
         "." + ResultLine("long", true) + "\n",
         {"ok long"}},
        {"a line of dots without a tag", std::string(kWidth, '.') + "\n", {}},
        {"program output", "connecting to 10.0.0.7\n", {}},
        {"a zero byte in the message",
         ResultLine(std::string("nul\0byte", 8), true) + "\n",
         {"ok nul\\x00byte"}},
        {"a character the library cut in two",
         ResultLine(x.substr(1) + "\xC3\xA9", true) + "\n",
         {"ok " + x.substr(1)}},
        {"a blank before a line break",
         failing("abc \n"),
         {shown("abc \\x0A", 5)}},
        {"a tab before a line break",
         failing("val:\t\n"),
         {shown("val:\\x09\\x0A", 6)}},
        {"CR LF in the message",
         failing("got: line1\r\n"),
         {shown("got: line1\\x0D\\x0A", 12)}},
        {"a line break first", failing("\n"), {shown("\\x0A", 1)}},
        {"an empty line inside", failing("a\n\nb"), {shown("a\\x0A\\x0Ab", 4)}},
        {"a CR first", failing("\r"), {shown("\\x0D", 1)}},
        {"the program's own text before the first line",
         "Testing foo: " + failing("a\n"),
         {shown("a\\x0A", 2)}},
        {"the line break right before the tag",
         "start\n" + ResultLine(std::string(x.size() - 1, 'p') + "\n", true) +
             "\n",
         {"ok " + std::string(x.size() - 1, 'p') + "\\x0A"}},
        {"the same alone in the log",
         ResultLine(std::string(x.size() - 1, 'p') + "\n", true) + "\n",
         {"ok " + std::string(x.size() - 1, 'p') + "\\x0A"}},
        // A closed tag in a message is a check of its own: a false red,
        // never a false green.
        {"a passing message that quotes a failed line",
         "start\n" + ResultLine("status....< FAILED >\nretried, fine", true) +
             "\n",
         {"not ok status", "ok retried, fine"}},
        {"the same first in the log",
         ResultLine("status....< FAILED >\nretried, fine", true) + "\n",
         {"not ok status", "ok retried, fine"}},
        {"a passing message of short passing lines, then a failure",
         ResultLine(".[ OK ]\n.[ OK ]\n", true) + "\n" +
             ResultLine("real", false) + "\n",
         {"ok ", "ok ", "ok ", "not ok real"}},
        {"unended text, then a failure that quotes a passing line",
         "Testing foo: " + ResultLine("see x.[ OK ]\nthen", false) + "\n",
         {"ok Testing foo: see x", "not ok then"}},
        {"the program's short passing line and unended text, then a failure",
         "x.[ OK ]\nTesting foo: " + failing("abc"),
         {"ok x", shown("abc", 3)}},
        {"a tag with text after it on its line", "x...[ OK ] or not\n", {}},
        {"a log cut between CR and LF",
         crlf(log).substr(0, crlf(log).size() - 1),
         {"ok first", "not ok second"}},
        {"CR LF written in text mode twice",
         ResultLine("one", false) + "\r\r\n" + ResultLine("two", true) + "\n",
         {"not ok one", "ok two"}},
        {"the coloured pass-through saved to a file",
         Coloured("start\n" + log + ResultLine("cut", false)),
         {"ok first", "not ok second", "not ok cut"}},
        {"a failure, then the program's own short passing line",
         ResultLine("ping answers", false) + "\nx.[ OK ]\n",
         {"not ok ping answers", "ok x"}},
        {"the same after a line of the program's",
         "start\n" + ResultLine("ping answers", false) + "\nx.[ OK ]\n",
         {"not ok ping answers", "ok x"}},
        {"Windows text mode: line breaks in messages",
         crlf("start\n" + ResultLine("value\nwas 5", false) + "\n" +
              ResultLine("a\nb\nc", true) + "\n"),
         {"not ok value\\x0Awas 5", "ok a\\x0Ab\\x0Ac"}},
        {"Windows text mode: a message filling its room with a line break",
         crlf(failing("val:\n")),
         {shown("val:\\x0A", 5)}},
        {"a line break in a failing message",
         "before\n" + broken + ResultLine("after", true) + "\n",
         {"not ok value was 5\\x0Aexpected 7", "ok after"}},
        {"two line breaks", twoBreaks, {"ok a\\x0Ab\\x0Ac"}},
        {"a short tagged line with nothing before it",
         "lone...< FAILED >\n",
         {"not ok lone"}},
        {"results parted by carriage returns only",
         ResultLine("one", true) + "\r" + ResultLine("two", false) + "\r" +
             ResultLine("three", false) + "\r",
         {"ok one", "not ok two", "not ok three"}},
        {"a carriage return inside a message",
         ResultLine("half\rway", false) + "\n",
         {"not ok half\\x0Dway"}},
        {"spaces and tabs after the tags",
         ResultLine("one", false) + "   \n" + ResultLine("two", true) + "\t\n",
         {"not ok one", "ok two"}},
        {"UTF-16LE with a byte order mark",
         Utf16(log, true, true),
         {"ok first", "not ok second"}},
        {"UTF-16LE without one",
         Utf16(log, true, false),
         {"ok first", "not ok second"}},
        {"UTF-16BE with a byte order mark",
         Utf16(log, false, true),
         {"ok first", "not ok second"}},
        {"UTF-16LE with CR LF",
         Utf16(ResultLine("crlf", false) + "\r\n", true, true),
         {"not ok crlf"}},
        {"a UTF-8 byte order mark",
         "\xEF\xBB\xBF" + log,
         {"ok first", "not ok second"}},
        {"UTF-16LE cut at an odd byte",
         Utf16(log, true, true).substr(0, Utf16(log, true, true).size() - 1),
         {"ok first", "not ok second"}},
        {"UTF-16 of a unit per byte",
         UnitPerByte("start\n" +
                     ResultLine("Gr\xC3\xB6\xC3\x9F"
                                "e ok",
                                true) +
                     "\n" + ResultLine("l\xC3\xADnea\nfallo", false) + "\n"),
         {"ok " + TapText(Latin1("Gr\xC3\xB6\xC3\x9F"
                                 "e ok"),
                          TapField::Name),
          "not ok " + TapText(Latin1("l\xC3\xADnea\nfallo"), TapField::Name)}},
        {"UTF-16 of a unit per character",
         // The library wrote the message's 10 bytes of UTF-8.
         UnitPerByte("start\nGr\xF6\xDF"
                     "e ok" +
                     std::string(x.size() - 10, '.') + kOk + "\n"),
         {"ok Gr\xC3\xB6\xC3\x9F"
          "e ok"}},
        {"UTF-16, then bytes appended",
         Utf16(log, true, true) + ResultLine("appended", false) + "\n",
         {"ok first", "not ok second", "not ok appended"}},
        {"bytes, then UTF-16 appended",
         ResultLine("before", false) + "\n" + Utf16(log, true, true),
         {"not ok before", "ok first", "not ok second"}},
        {"bytes, then UTF-16 without a mark appended",
         ResultLine("before", false) + "\n" + Utf16(log, true, false),
         {"not ok before", "ok first", "not ok second"}},
        {"a log in bytes that starts with FF FE",
         "\xFF\xFE" + log,
         {"ok first", "not ok second"}},
        {"UTF-16LE at an odd byte",
         "x" + Utf16(log, true, false),
         {"ok first", "not ok second"}},
        {"UTF-16LE cut between CR and LF",
         Utf16(ResultLine("cut", false) + "\r", true, true),
         {"not ok cut"}},
        {"UTF-16 text without a line end, then a failure in bytes",
         Utf16("copying: 10% 20% 30% 40% 50% 60% 70% 80% 90%", true, true) +
             ResultLine("after", false) + "\n",
         {"not ok after"}},
        {"UTF-16 text in a CR LF log",
         crlf("start\n") + Utf16("text\r\n", true, false) +
             crlf(ResultLine("x", false) + "\n"),
         {"not ok x"}},
        // The library cut a UTF-8 character, which its writer made U+FFFD.
        {"UTF-16 of a unit per character, a character cut",
         Utf16Le(std::u16string(room - 1, u'x') + u"\uFFFD< FAILED >\n"),
         {"not ok " + std::string(room - 1, 'x') + "\xEF\xBF\xBD"}},
        // CP437's 0xC4 is U+2500, three bytes in UTF-8.
        {"UTF-16 of a unit per byte, three UTF-8 bytes a unit",
         Utf16Le(u"start\n" + std::u16string(kWidth - kOk.size(), u'\u2500') +
                 u"[ OK ]\n"),
         {"ok " + Repeat("\xE2\x94\x80", kWidth - kOk.size())}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Pieces of 3 cut the two-byte units of UTF-16 at ever different places, and single bytes
        // cut each of them. The encoding must be found out the same way as from the whole log.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.log.size()})
            EXPECT_EQ(Points(Convert(Format::Tap13, c.log, piece)), c.points)
                << "pieces of " << piece;
    }
}

// UTF-8 as UTF-16LE with a unit of each character, as a Windows pipe in a
// Unicode mode gives the library's bytes; invalid bytes as U+FFFD, one for
// each longest invalid piece, as Python's "replace" decodes them.
std::string PerCharacter(const std::string& utf8, bool mark = false)
{
    std::u16string units;
    // The mark is added as a unit, so Utf16Le writes it as FF FE like the others.
    if (mark)
        units += u'\uFEFF';
    for (std::size_t at = 0; at < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[at]);
        // The lead byte alone tells the length. The text is expected to be UTF-8 whose one
        // possible flaw is a character cut short, which is what the library's cut by bytes
        // produces.
        const std::size_t length = byte < 0x80   ? 1
                                   : byte < 0xE0 ? 2
                                   : byte < 0xF0 ? 3
                                                 : 4;
        std::size_t have = 1;
        // Counts the continuation bytes that are really there, and stops at the end of the text or
        // at the next character.
        while (have < length && at + have < utf8.size() &&
               (static_cast<unsigned char>(utf8[at + have]) & 0xC0) == 0x80)
            ++have;
        // A cut character becomes one unit for all its remaining bytes: F0 9F before a tag has 2
        // of 4 bytes, gives a single U+FFFD and is skipped as a whole. The line then has fewer
        // units than the library wrote bytes.
        if (have < length) {
            units += u'\uFFFD';
            at += have;
            continue;
        }
        // The mask removes the length bits of the lead byte: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four. With six more bits from each following byte, C3 A9 gives (3 << 6) | 0x29
        // = 0xE9.
        char32_t code = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i)
            code =
                (code << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
        // Characters beyond U+FFFF need a surrogate pair. For U+1F600 the rest is 0xF600, its
        // upper ten bits 0x3D and its lower ten 0x200, so the units are D83D and DE00.
        if (code >= 0x10000) {
            units += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            units += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            units += static_cast<char16_t>(code);
        }
        at += length;
    }
    return Utf16Le(units);
}

// A check's name is the text its own line shows before the dots, in that
// line's encoding: nothing of another line reaches into it (a line end, a
// byte order mark, a colour sequence of the tool's, the program's text
// before it), and what no check covers stays output where it was.
TEST(Converter, NamesAreTheTextOfTheirOwnLine)
{
    // Two bytes short of the room, so of a four-byte character put after it the library keeps two,
    // and its line ends in half a character.
    const std::string room(kWidth - kFailed.size() - 2, 'y');
    // The second name begins beyond ASCII, right after an empty line. If the start of its line
    // were reckoned in bytes instead of units, the line end before it could slip into the name.
    const std::string twoChecks = ResultLine("first check", true) + "\n" +
                                  "\n" + ResultLine("\xC3\xA9 fails", false) +
                                  "\n";
    struct NameCase
    {
        const char* what;
        std::string log;
        // Compared in full, not searched, so stray characters in a name and output that is lost or
        // shown twice both fail the case.
        std::string tap; // after the version line
    };
    // In "copying 100%" followed by a result, the program's text becomes a comment and the name
    // starts at the library's own first character. The CR in that message makes it harder, because
    // what follows a CR could pass for a new line. The coloured rows need the tool's sequences
    // gone from the names, while tags quoted inside a message stay part of it.
    const NameCase rows[] = {
        {"UTF-16 of a unit per character, an empty line between",
         PerCharacter(twoChecks),
         "ok 1 - first check\n# suite.2\nnot ok 2 - \xC3\xA9 fails\n1..2\n"},
        {"the same with a byte order mark", PerCharacter(twoChecks, true),
         "ok 1 - first check\n# suite.2\nnot ok 2 - \xC3\xA9 fails\n1..2\n"},
        {"a byte order mark before a first name beyond ASCII",
         PerCharacter(ResultLine("\xC3\xA9 first", true) + "\n", true),
         "ok 1 - \xC3\xA9 first\n1..1\n"},
        {"UTF-16 of a unit per byte after the program's unended text",
         UnitPerByte("copying 100%" +
                     ResultLine("x\r\xE2\x86\x92 after a CR", true) + "\n"),
         "# copying 100%\nok 1 - " +
             TapText(Latin1("x\r\xE2\x86\x92 after a CR"), TapField::Name) +
             "\n1..1\n"},
        {"a unit per byte through code page 437, after unended text",
         UnitPerOemByte("copying 100%" +
                        ResultLine("x\r\xE2\x86\x92 after a CR", true) + "\n"),
         "# copying 100%\nok 1 - " +
             TapText(Cp437Text("x\r\xE2\x86\x92 after a CR"), TapField::Name) +
             "\n1..1\n"},
        {"a unit per byte through code page 437, leading line breaks",
         UnitPerOemByte("start\n" + ResultLine("\n\n\n\nnote \xC3\xA9", true) +
                        "\n"),
         "# start\nok 1 - \\x0A\\x0A\\x0A\\x0Anote " + Cp437Text("\xC3\xA9") +
             "\n1..1\n"},
        {"a character the library cut, which the writer made one U+FFFD",
         PerCharacter("start\n" + ResultLine(room + "\xF0\x9F\x98\x80", false) +
                      "\n"),
         "# start\nnot ok 1 - " + room + "\xEF\xBF\xBD\n1..1\n"},
        {"tags quoted in a message, in the tool's coloured pass-through",
         Coloured("start\n" +
                  ResultLine("expected [ OK ] got < FAILED > here", false) +
                  "\n"),
         "# start\nnot ok 1 - expected [ OK ] got < FAILED > here\n1..1\n"},
        {"a message that ends in a tag, right before its own, coloured",
         Coloured(
             ResultLine(std::string(kWidth - 2 * kOk.size(), 'x') + kOk, true) +
             "\n"),
         "ok 1 - " + std::string(kWidth - 2 * kOk.size(), 'x') + kOk +
             "\n1..1\n"},
    };
    for (const NameCase& row : rows) {
        SCOPED_TRACE(row.what);
        for (std::size_t piece :
             {std::size_t{1}, std::size_t{3}, row.log.size()})
            EXPECT_EQ(
                WithoutDiagnostics(Convert(Format::Tap13, row.log, piece)),
                "TAP version 13\n" + row.tap)
                << "pieces of " << piece;
    }
}

// What stood before a result on its line, and a line break in a message,
// stay output where they are not part of a result.
TEST(Converter, OutputAroundJoinedResults)
{
    const std::string broken =
        ResultLine("value was 5\nexpected 7", false) + "\n";
    // The message's own newline shows as \x0A within the name, while the two lines before it stay
    // comments. Neither "second line" is drawn into the name, nor is "value was 5" left behind as
    // output.
    EXPECT_EQ(WithoutDiagnostics(
                  Convert(Format::Tap13, "a line\nsecond line\n" + broken, 4)),
              "TAP version 13\n# a line\n# second line\n"
              "not ok 1 - value was 5\\x0Aexpected 7\n1..1\n");
}

// Each line of a case's output shows once in JUnit: a passed case's in its
// system-out, a failure's in its body; the end of it is a failure's reason
// (JUnit's message, TAP's YAML message), its name where there is none; and
// output after a group's last check is its suite's.
TEST(Converter, AFailureShowsItsOutputOnceAndItsEndAsItsReason)
{
    const std::string first = ResultLine("first", true) + "\n";
    const std::string second = ResultLine("second", false) + "\n";
    // A last line of 600 bytes, each character two of them.
    std::string wide;
    // 600 bytes exceed the 500 that the reason keeps of a long line. The last 500 are 250 whole
    // characters, so the expected text begins at a character's start.
    for (int i = 0; i < 300; ++i)
        wide += "\xC3\xA9";
    struct ReasonCase
    {
        const char* what;
        std::string log;
        std::string junit; // a part of the JUnit report
        std::string yaml;  // the YAML message of the failure, if any
    };
    // The reason is made of at most the last three lines of the output. In JUnit it is an
    // attribute, where a line break has to be written as &#10; or a parser would make it a blank.
    // A shortened line begins with an ellipsis, E2 80 A6. Output from before an empty line belongs
    // to the earlier group and explains nothing in the next one.
    const ReasonCase cases[] = {
        {"a failure's output: in its body, its end the message",
         "connecting to db\nerror: refused\n" + second,
         "<failure message=\"connecting to db&#10;error: refused\">"
         "connecting to db\nerror: refused\n</failure>\n    </testcase>",
         "  message: |\n    connecting to db\n    error: refused\n"},
        {"a failure without output: its name", first + second,
         "<failure message=\"second\"/>\n    </testcase>",
         "  message: |\n    second\n"},
        {"the last three lines of more", "one\ntwo\nthree\nfour\n" + second,
         "<failure message=\"two&#10;three&#10;four\">one\ntwo\nthree\nfour\n"
         "</failure>\n    </testcase>",
         "  message: |\n    two\n    three\n    four\n"},
        {"a long last line: its end, whole characters",
         "before\n" + wide + "\n" + second,
         "<failure message=\"\xE2\x80\xA6" + wide.substr(wide.size() - 500) +
             "\">before\n",
         "  message: |\n    \xE2\x80\xA6" + wide.substr(wide.size() - 500) +
             "\n"},
        {"a passed case's output: its system-out", "preparing\n" + first,
         "<testcase name=\"first\" classname=\"suite.1\">\n"
         "      <system-out>preparing\n</system-out>\n    </testcase>",
         ""},
        {"output after a group's last check: the suite's", first + "done\n\n",
         "<testcase name=\"first\" classname=\"suite.1\"/>\n"
         "    <system-out>done\n</system-out>\n  </testsuite>",
         ""},
        {"the output of a check before an empty line: not the next one's",
         "of the group\n\n" + second, "<failure message=\"second\"/>",
         "  message: |\n    second\n"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string junit = Convert(Format::Junit, c.log, 7);
        EXPECT_NE(junit.find(c.junit), std::string::npos) << junit;
        const std::string tap = Convert(Format::Tap13, c.log, 7);
        // A log whose checks all pass has no YAML block, and its case leaves this part empty.
        if (!c.yaml.empty()) {
            EXPECT_NE(tap.find("  ---\n" + c.yaml), std::string::npos) << tap;
        }
    }
}

// A failure's body, and its YAML output, hold the last 64 KiB of the output
// before it, whole lines, and say how much came before them.
TEST(Converter, AFailuresBodyIsTheEndOfItsOutput)
{
    std::string log;
    // The 10,000 lines come to 168,890 bytes. Those at the end take 17 bytes each, so 3855 of
    // them, 65,535 bytes, fit into 64 KiB.
    for (int i = 0; i < 10000; ++i)
        log += "output line " + std::to_string(i) + "\n";
    // Taken before the result line is added: from here on it is the size of the output alone.
    const std::size_t all = log.size();
    log += ResultLine("big", false) + "\n";
    for (const Format format : {Format::Junit, Format::Tap13}) {
        const std::string report = Convert(format, log, 4096);
        // The two markers differ because JUnit gives the rest in the same case's system-out, while
        // the YAML block does not hold it.
        const std::size_t marker =
            report.find(format == Format::Junit
                            ? " bytes of output before these in system-out]"
                            : " bytes of output before these left out]");
        ASSERT_NE(marker, std::string::npos);
        const std::size_t number = report.rfind('[', marker) + 1;
        const std::size_t cut =
            std::stoul(report.substr(number, marker - number));
        // What the report says it left out, taken from the whole, is what it must have kept.
        const std::size_t kept = all - cut;
        EXPECT_LE(kept, 64u * 1024);
        // The 32 bytes of slack allow for one line of 17 that did not fit, so a converter that
        // throws away much more than it needs to fails here.
        EXPECT_GT(kept, 64u * 1024 - 32) << "whole lines, up to the bound";
        // The kept lines start with a whole one and end with the last.
        const std::size_t last = report.find("output line 9999\n", marker);
        // Searched from the marker on, so that it is found in the kept part.
        EXPECT_NE(last, std::string::npos);
        const std::size_t firstKept = report.find("output line ", marker);
        EXPECT_EQ(report.compare(firstKept, 12, "output line "), 0);
        if (format != Format::Junit)
            continue;
        // What the body left out is the case's system-out, and only that.
        const std::size_t out = report.find("<system-out>");
        ASSERT_NE(out, std::string::npos);
        const std::size_t begin = out + std::strlen("<system-out>");
        // With the kept end in the body, the rest has to be exactly the first bytes of the log,
        // with no line in both places or in neither. The text can be compared unescaped because it
        // holds letters, digits, blanks and newlines alone.
        EXPECT_EQ(report.substr(begin, report.find("</system-out>") - begin),
                  log.substr(0, cut));
    }
}

#if !defined(_WIN32)
// The temporary file that holds a group's cases fills for a while (a
// file size limit stands for a full disk: first a short write, then
// EFBIG), and then takes writes again: the report is not finished with
// cases lost or twice, but fails, and says why; nothing is published after
// the fault.
TEST(Converter, ASpoolThatFailsForAWhileFailsTheReport)
{
    const std::string folder = testing::TempDir();
    // Sends temporary files that honour TMPDIR to the test's folder. The variable holds for the
    // whole process, which is why it is removed again at the end.
    setenv("TMPDIR", folder.c_str(), 1);
    // A write beyond the file size limit raises this signal, which ends the process by default.
    // Ignored, the write fails with EFBIG instead, as the test needs.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    std::string log;
    // No empty line stands between the checks, so all 3400 are in one group, which stays open
    // until Finish and has to be held somewhere until then.
    for (int i = 0; i < 3400; ++i)
        log += ResultLine("check " + std::to_string(i), true) + "\n";
    const std::string report = testing::TempDir() + "spool-fails.xml";
    std::remove(report.c_str());
    zupsysodt::report::OutputPlan plan;
    std::string err;
    ASSERT_TRUE(zupsysodt::report::PlanOutput(report, &plan, &err)) << err;
    zupsysodt::report::ReportSettings settings{Format::Junit, "s"};
    settings.system = zupsysodt::report::SystemForReports();
    Converter converter(settings, zupsysodt::report::PublishTo(plan));
    // Publishes an incomplete report while writes still work. It is the file that must be found
    // unchanged after the fault.
    converter.Checkpoint(Converter::Publish::Now);
    const std::size_t half = log.size() / 2;
    rlimit low = saved;
    // Lowers the soft limit alone. The hard limit stays, because a process without privileges
    // could not raise that one again.
    low.rlim_cur = 48 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    converter.Feed(log.data(), half);
    // From here on writes work again. A converter that had forgotten the earlier error would now
    // end with a report that looks complete but lacks cases.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    converter.Feed(log.data() + half, log.size() - half);
    EXPECT_FALSE(converter.Finish(0, &err));
    // This is the system's text for EFBIG. It shows that the first cause is kept and not replaced
    // by a later or more general message.
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    // What stands is the report published before: whole, and incomplete.
    std::FILE* const file = std::fopen(report.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const std::string published = ReadAll(file);
    std::fclose(file);
    EXPECT_NE(published.find("report incomplete"), std::string::npos);
    // No check of the group may be in the file, not even the first, since the group had not ended
    // when the report was published.
    EXPECT_EQ(published.find("check 0"), std::string::npos) << published;
    unsetenv("TMPDIR");
}
#endif

// The YAML block's literal text reads back as it is in every consumer: a
// first line that begins with a blank begins with \x20, and nothing in
// the text ends the block.
TEST(Converter, YamlBlocksKeepTheirTextInside)
{
    // The output has lines that are document markers in YAML when they start a line, "..." and
    // "---", as well as quotes and a "#". Its first line begins with blanks, from which a reader
    // would otherwise work out the wrong indentation for the block.
    const std::string log =
        "  indented first\n...\n---\nit's \"quoted\" # not\n" +
        ResultLine(" 'odd' name", false) + "\n";
    const std::string tap = Convert(Format::Tap13, log, log.size());
    // The four blanks of indentation keep "..." and "---" from ending the document. In the output
    // part the first of two blanks is written as \x20 and the second stays. The message needs no
    // such escape, as its three lines begin with "...". The name keeps its own leading blank,
    // hence two after the dash.
    EXPECT_NE(tap.find("not ok 1 -  'odd' name\n"
                       "  ---\n"
                       "  message: |\n"
                       "    ...\n"
                       "    ---\n"
                       "    it's \"quoted\" # not\n"
                       "  output: |\n"
                       "    \\x20 indented first\n"
                       "    ...\n"
                       "    ---\n"
                       "    it's \"quoted\" # not\n"
                       "  ...\n1..1\n"),
              std::string::npos)
        << tap;
}

// Markdown: nothing of a name or output ends a cell or the table, links, or
// brings HTML.
TEST(Markdown, TextIsEscapedForATableCell)
{
    using zupsysodt::report::MarkdownText;
    // CR, LF and CR LF each become one <br>, since a real line break would end the table's row. A
    // tab and other control characters become U+FFFD, as does a byte that is not UTF-8.
    // Punctuation gets a backslash, and "<", ">" and "&" become entities. The literal is split
    // before "bell" because its "be" would be read as hex digits.
    const std::pair<std::string, std::string> cases[] = {
        {"disk has space", "disk has space"},
        {"a|b", "a\\|b"},
        {"<script>alert(1)</script>",
         "&lt;script&gt;alert\\(1\\)&lt;\\/script&gt;"},
        {"]]> & `code`", "\\]\\]&gt; &amp; \\`code\\`"},
        {"half\rway\r\nnext\nlast", "half<br>way<br>next<br>last"},
        {"[link](javascript:x) **b** _i_ #1 @me",
         "\\[link\\]\\(javascript\\:x\\) \\*\\*b\\*\\* \\_i\\_ \\#1 \\@me"},
        {"tab\tbell\x07 \xFF caf\xC3\xA9",
         "tab\xEF\xBF\xBD"
         "bell\xEF\xBF\xBD \xEF\xBF\xBD caf\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MarkdownText(c.first), c.second) << c.first;
}

TEST(Markdown, SummaryHasItsCountsAndATableOfFailures)
{
    zupsysodt::report::SummaryInput in;
    in.suite = "my_checks";
    in.checks = 3;
    in.groups = 2;
    in.failures = 1;
    zupsysodt::report::Case failed;
    failed.name = "db | answers";
    failed.group = 2;
    // Two lines, so the cell of the table has to join them with <br>.
    failed.reason = "connecting to db\nerror: refused";
    in.failed = {failed};
    // Errors are the tool's own findings about the run. They are counted apart from failures, so 3
    // checks with 1 failure still leave 2 passed.
    in.errors = {"ended by signal 11 after 3 checks"};
    // The suite's name is escaped wherever it appears. The error gets a row too, with the suite
    // but no group number, and an empty output cell. The second argument gives the word in the
    // heading.
    EXPECT_EQ(zupsysodt::report::MarkdownSummary(in, true),
              "### my\\_checks: failed\n\n"
              "3 checks in 2 groups: 2 passed, 1 failed, 1 error.\n\n"
              "| Group | Failed | Output |\n|---|---|---|\n"
              "| my\\_checks\\.2 | db \\| answers | connecting to "
              "db<br>error\\: refused |\n"
              "| my\\_checks | ended by signal 11 after 3 checks | |\n\n");
    zupsysodt::report::SummaryInput green;
    green.suite = "ok";
    green.checks = 2;
    green.groups = 1;
    // Without failures there is no table and no mention of errors, and a single group is written
    // in the singular.
    EXPECT_EQ(zupsysodt::report::MarkdownSummary(green, false),
              "### ok: passed\n\n2 checks in 1 group: 2 passed, 0 failed.\n\n");
}

struct SummaryCase
{
    const char* what;
    zupsysodt::report::SummaryInput in;
    std::string text;
};

// The summary a person reads at the end of a run.
TEST(Summary, SaysHowTheRunWentAndListsTheFailures)
{
    // Leaves the reason unset: the cases below expect the group and the name of a failed check and
    // nothing of its output.
    const auto failed = [](long group, const char* name) {
        zupsysodt::report::Case check;
        check.name = name;
        check.outcome = zupsysodt::report::Case::Outcome::Failed;
        check.group = group;
        return check;
    };
    // The base that the other inputs are copied from, so each case differs from it in the few
    // fields set after the copy.
    zupsysodt::report::SummaryInput passing;
    passing.suite = "checks";
    passing.checks = 6;
    passing.groups = 2;
    passing.seconds = 1.5;
    passing.report = "run.xml";
    zupsysodt::report::SummaryInput failing = passing;
    failing.failures = 2;
    // The second name holds a newline and a terminal sequence that clears the screen. Both have to
    // come out as visible escapes, or a check's name could wipe or forge what the person sees.
    failing.failed = {failed(1, "disk has space"),
                      failed(2, "line\nbreak\x1b[2J")};
    zupsysodt::report::SummaryInput timedOut = passing;
    // No check failed, so the counts stay those of a passing run and the error has a line of its
    // own below them.
    timedOut.errors = {"timed out after 1 s, after 6 checks"};
    zupsysodt::report::SummaryInput many = failing;
    many.checks = 500;
    // The count is 250 but the list still holds two, as when just the first failures are kept. The
    // text must give the difference, 250 - 2 = 248, instead of hiding the others.
    many.failures = 250;
    zupsysodt::report::SummaryInput coloured = failing;
    // Colour adds sequences around the counts and the heading. The names keep their escapes, so
    // the sequences in the text are the tool's own.
    coloured.colour = true;
    const std::string head = "ZUPSysOdtReport: 6 checks in 2 groups, ";
    const SummaryCase cases[] = {
        {"a passing run", passing,
         head + "6 passed, 0 failed (1.50 s); report in run.xml\n"},
        {"a failing run", failing,
         head + "4 passed, 2 failed (1.50 s); report in run.xml\n"
                "failed checks:\n"
                "  checks.1: disk has space\n"
                "  checks.2: line\\x0Abreak\\x1B[2J\n"},
        {"a timed-out run", timedOut,
         head + "6 passed, 0 failed (1.50 s); report in run.xml\n"
                "ZUPSysOdtReport: timed out after 1 s, after 6 checks\n"},
        {"more failures than are kept", many,
         "ZUPSysOdtReport: 500 checks in 2 groups, 250 passed, 250 failed "
         "(1.50 s); report in run.xml\nfailed checks:\n"
         "  checks.1: disk has space\n"
         "  checks.2: line\\x0Abreak\\x1B[2J\n  and 248 more\n"},
        {"in colour", coloured,
         head + "\x1b[32m4 passed\x1b[0m, \x1b[31m2 failed\x1b[0m (1.50 s); "
                "report in run.xml\n\x1b[31mfailed checks:\x1b[0m\n"
                "  checks.1: disk has space\n"
                "  checks.2: line\\x0Abreak\\x1B[2J\n"},
    };
    for (const SummaryCase& c : cases)
        EXPECT_EQ(zupsysodt::report::SummaryText(c.in), c.text) << c.what;
}

// The tags of the pass-through in colour, wherever a piece ends; nothing
// else changes.
TEST(Summary, TagColoursTouchOnlyTheTags)
{
    // Holds beginnings of both tags that turn into something else, and ends in the middle of one.
    // All of that has to come out unchanged and in its place.
    const std::string text = "a [ OK b < FAIL\n" + ResultLine("one", true) +
                             "\n" + ResultLine("two", false) + "\n[ OK";
    // The line with its tag between the colour's sequences.
    const auto painted = [](std::string line, const std::string& tag,
                            const char* colour) {
        return line.replace(line.size() - tag.size(), tag.size(),
                            colour + tag + "\x1b[0m");
    };
    const std::string want =
        "a [ OK b < FAIL\n" +
        painted(ResultLine("one", true), kOk, "\x1b[32m") + "\n" +
        painted(ResultLine("two", false), kFailed, "\x1b[31m") + "\n[ OK";
    // With single bytes a tag is spread over six pieces or more, so its beginning must be held
    // back until it is complete or proves to be other text.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4}, text.size()}) {
        zupsysodt::report::TagColours colours;
        std::string got;
        for (std::size_t at = 0; at < text.size(); at += piece)
            got += colours.Colour(text.data() + at,
                                  std::min(piece, text.size() - at));
        // Gives out what is still held back, here the final "[ OK". Without this call the end of a
        // program's output would be missing.
        got += colours.Flush();
        EXPECT_EQ(got, want) << "pieces of " << piece;
    }
}

// Windows' names are made from UTF-8 by Utf16: a byte that starts no
// well-formed sequence is U+FFFD, so an overlong "/" or "." can never
// become one in a name that the tool checked as bytes.
TEST(Text, Utf16TakesOnlyWellFormedUtf8)
{
    struct Row
    {
        const char* what;
        std::string utf8;
        std::u16string units;
    };
    // Ill-formed input gives one U+FFFD for each byte: C0 AF two, F4 90 80 80 four, and a
    // character cut after E6 97 two. The three bytes of a surrogate are the exception: ED A0 80
    // becomes the unit D800 again, so that a Windows name which is not well-formed UTF-16 survives
    // the way to UTF-8 and back.
    const Row rows[] = {
        {"plain and a pair", "a\xC3\xA9\xF0\x9F\x98\x80", u"a\xE9\xD83D\xDE00"},
        {"an overlong slash", "\xC0\xAF", u"\xFFFD\xFFFD"},
        {"an overlong dot of three bytes", "\xE0\x80\xAE",
         u"\xFFFD\xFFFD\xFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD"},
        {"cut at the end", "x\xE6\x97", u"x\xFFFD\xFFFD"},
        {"a surrogate's three bytes", "\xED\xA0\x80z", u"\xD800z"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(zupsysodt::report::Utf16(row.utf8), row.units) << row.what;
}

// One decoder of UTF-16 for logs and names: a pair is its character; a lone
// surrogate is U+FFFD, or for a name its own bytes, which Utf16 gives back.
TEST(Text, Utf16DecoderJoinsPairsAndMarksLoneSurrogates)
{
    struct Row
    {
        const char* what;
        std::u16string units;
        std::string replaced; // of a log
        std::string kept;     // of a name
    };
    // In the last row D800 is followed by another high surrogate and therefore stands alone, while
    // DBFF and DFFF join to U+10FFFF, F4 8F BF BF. The decoder must not drop the second high one
    // together with the first.
    const Row rows[] = {
        {"a pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a lone high one", u"a\xD800z", "a\xEF\xBF\xBDz", "a\xED\xA0\x80z"},
        {"a lone low one", u"\xDC00", "\xEF\xBF\xBD", "\xED\xB0\x80"},
        {"a high one at the end", u"x\xDBFF", "x\xEF\xBF\xBD", "x\xED\xAF\xBF"},
        {"two high ones, then a low one", u"\xD800\xDBFF\xDFFF",
         "\xEF\xBF\xBD\xF4\x8F\xBF\xBF", "\xED\xA0\x80\xF4\x8F\xBF\xBF"},
    };
    for (const Row& row : rows) {
        // The flag chooses between the two treatments of a lone surrogate: false replaces it, as
        // for a log, and true keeps its three bytes, as for a name.
        for (const bool keep : {false, true}) {
            zupsysodt::report::Utf16Decoder decoder(keep);
            std::string out;
            for (const char16_t unit : row.units)
                decoder.Add(unit, out);
            // A high surrogate can be judged only when the next unit is known, so one at the very
            // end comes out here. Without this call "x\xDBFF" would give just "x".
            decoder.Finish(out);
            EXPECT_EQ(out, keep ? row.kept : row.replaced) << row.what;
            // The way back works for the kept form alone: once a surrogate has become U+FFFD, its
            // value is lost.
            if (keep) {
                EXPECT_EQ(zupsysodt::report::Utf16(out), row.units) << row.what;
            }
        }
        std::string little;
        for (const char16_t unit : row.units) {
            little += static_cast<char>(unit & 0xFF);
            little += static_cast<char>(unit >> 8);
        }
        // The same units as bytes of a log have to give the replaced form, so both ways in agree.
        EXPECT_EQ(zupsysodt::report::Utf16LeText(little.data(), little.size()),
                  row.replaced)
            << row.what;
    }
}

#if defined(_WIN32)
// Windows' names and arguments are UTF-16 that need not be well formed: a
// lone surrogate keeps its own bytes in UTF-8 and comes back as it was.
TEST(Files, Utf16ComesBackWhole)
{
    // Lone surrogates of both kinds and proper pairs stand side by side, because a file name on
    // Windows may hold any of them and has to lead to the same file after the conversion.
    const std::wstring cases[] = {
        L"plain",          L"a\xD800z",
        L"\xDC00",         L"pair \xD83D\xDE00",
        L"caf\xE9 \x65E5", L"high then low \xDBFF\xDFFF"};
    for (const std::wstring& text : cases) {
        const std::string utf8 = zupsysodt::report::Utf8(text.c_str());
        EXPECT_EQ(zupsysodt::report::Wide(utf8), text) << utf8;
    }
    // A well-formed pair is UTF-8's four bytes.
    EXPECT_EQ(zupsysodt::report::Utf8(L"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
}
#endif

struct VerdictCase
{
    const char* what;
    // True for a program that the tool ran, false for a log that it read. The same counts lead to
    // different words: "the program wrote no result line" or "the log holds no result line".
    bool running;
    zupsysodt::report::StopReason::Why stop;
    zupsysodt::report::ProgramEnd::How how;
    // Its meaning depends on how: an exit code, a signal's number or an exception's code. For a
    // program that could not be started it is the exit code the tool itself should return, 126 or
    // 127.
    unsigned long code;
    long checks;
    long failures;
    zupsysodt::report::NoChecks noChecks;
    std::vector<std::string> errors;
    int exitCode;
};

TEST(Verdict, FromHowTheRunEndedAndTheCounts)
{
    using How = zupsysodt::report::ProgramEnd::How;
    using Why = zupsysodt::report::StopReason::Why;
    const auto error = zupsysodt::report::NoChecks::Error;
    const auto ignore = zupsysodt::report::NoChecks::Ignore;
    // A signal gives 128 plus its number: 11 gives 139, 15 gives 143. A reason to stop outranks
    // the way the program ended, so a timeout is 124 although signal 15 ended it, and an
    // interrupted run is 130 although a check failed. Exit code 1 with a failed check adds no
    // error, because the failure explains it; exit code 3 without one does. A failure gives 1 even
    // if the program returned 0.
    const VerdictCase cases[] = {
        {"log, all passed",
         false,
         Why::None,
         How::Exited,
         0,
         3,
         0,
         error,
         {},
         0},
        {"log, a failure",
         false,
         Why::None,
         How::Exited,
         0,
         3,
         1,
         error,
         {},
         1},
        {"log without checks",
         false,
         Why::None,
         How::Exited,
         0,
         0,
         0,
         error,
         {"the log holds no result line"},
         1},
        {"log without checks, allowed",
         false,
         Why::None,
         How::Exited,
         0,
         0,
         0,
         ignore,
         {},
         0},
        {"log unreadable",
         false,
         Why::Unreadable,
         How::Exited,
         0,
         2,
         0,
         error,
         {"the log could not be read to its end after 2 checks"},
         2},
        {"log interrupted",
         false,
         Why::Interrupted,
         How::Exited,
         0,
         2,
         0,
         error,
         {"interrupted by signal 15 after 2 checks"},
         143},
        {"run, all passed",
         true,
         Why::None,
         How::Exited,
         0,
         4,
         0,
         error,
         {},
         0},
        {"run, a failure, exit 1",
         true,
         Why::None,
         How::Exited,
         1,
         4,
         1,
         error,
         {},
         1},
        {"run, exit 3 without failures",
         true,
         Why::None,
         How::Exited,
         3,
         4,
         0,
         error,
         {"ended with exit code 3 after 4 checks, none of them failed"},
         3},
        {"run, a failure but exit 0",
         true,
         Why::None,
         How::Exited,
         0,
         4,
         1,
         error,
         {},
         1},
        {"run, exit -1 (Windows' 32 bits)",
         true,
         Why::None,
         How::Exited,
         0xFFFFFFFFUL,
         4,
         0,
         error,
         {"ended with exit code -1 after 4 checks, none of them failed"},
         -1},
        {"run, crashed",
         true,
         Why::None,
         How::Signal,
         11,
         6,
         0,
         error,
         {"ended by signal 11 after 6 checks"},
         139},
        {"run, stopped",
         true,
         Why::None,
         How::Stopped,
         21,
         1,
         0,
         error,
         {"stopped by signal 21 after 1 check, and ended"},
         149},
        {"run, its end lost: no clean exit, whatever the checks said",
         true,
         Why::None,
         How::Lost,
         0,
         1,
         0,
         error,
         {"how it ended could not be learned (No such file or directory) "
          "after 1 check"},
         1},
        {"run, exception",
         true,
         Why::None,
         How::Exception,
         0xC0000005,
         2,
         0,
         error,
         {"ended by exception 0xC0000005 after 2 checks"},
         static_cast<int>(0xC0000005)},
        {"run, timed out",
         true,
         Why::TimedOut,
         How::Signal,
         15,
         7,
         0,
         error,
         {"timed out after 1.5 s, after 7 checks"},
         124},
        {"run, interrupted",
         true,
         Why::Interrupted,
         How::Signal,
         15,
         7,
         1,
         error,
         {"interrupted by signal 2 after 7 checks"},
         130},
        {"run, output held",
         true,
         Why::OutputHeld,
         How::Exited,
         0,
         4,
         0,
         error,
         {"its output was still held open by another process 1 s after the "
          "program ended; reading stopped after 4 checks"},
         1},
        {"run, not found",
         true,
         Why::None,
         How::NotStarted,
         127,
         0,
         0,
         error,
         {"could not be started: No such file or directory"},
         127},
        {"run, found but not run",
         true,
         Why::None,
         How::NotStarted,
         126,
         0,
         0,
         error,
         {"could not be started: No such file or directory"},
         126},
        {"run without checks",
         true,
         Why::None,
         How::Exited,
         0,
         0,
         0,
         error,
         {"the program wrote no result line"},
         1},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.what);
        zupsysodt::report::VerdictInput in;
        in.running = c.running;
        in.result.stop.why = c.stop;
        // The program's rows expect signal 2 and the log's row signal 15, so the number in the
        // message and the exit code cannot be fixed values.
        in.result.stop.signal =
            c.stop == Why::Interrupted ? (c.running ? 2 : 15) : 0;
        in.result.end.how = c.how;
        in.result.end.code = c.code;
        // Set for every case, but its text may appear just where the program was not started or
        // its end was lost. Elsewhere it would show up as a difference in the errors.
        in.result.end.error = "No such file or directory";
        in.checks = c.checks;
        in.failures = c.failures;
        // Given to every case as well, and expected in the timeout's message alone. The fraction
        // shows that the message does not round it to whole seconds.
        in.timeout = 1.5;
        in.noChecks = c.noChecks;
        const zupsysodt::report::Verdict verdict =
            zupsysodt::report::DecideVerdict(in);
        // The list is compared whole, so an extra error fails a case just as a missing one does,
        // even when the exit code is right.
        EXPECT_EQ(verdict.errors, c.errors);
        EXPECT_EQ(verdict.exitCode, c.exitCode);
    }
}

} // namespace
