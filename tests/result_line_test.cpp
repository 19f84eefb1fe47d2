// Exact bytes of result lines and empty lines.
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::Native;
using zupsysodt_test::StdoutCapture;

// A message of `length` characters that shows where any cut falls.
std::string Message(std::size_t length)
{
    std::string text;
    // The alphabet repeats, so neighbouring characters differ and a cut one place off shows: the
    // 81st character is C, the 85th is G.
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>('A' + i % 26);
    return text;
}

// The number of dots is given and not worked out from the message, so that the table below states
// the layout on its own instead of repeating the library's arithmetic.
std::string Line(const std::string& shown, std::size_t dots, const char* tag)
{
    return shown + std::string(dots, '.') + tag + "\n";
}

struct Call
{
    const char* name;
    bool passes;                             // which tag the call prints
    // The format is fixed at "%s", so a message can hold anything without being read as a format.
    std::function<bool(const char*)> report; // reports "%s" with a message
};

// The order matters: the null format test pairs its own calls with these entries by index.
const Call kCalls[] = {
    {"EvaluateReturnCode(true)", true,
     [](const char* m) { return ZUPSysOdtEvaluateReturnCode(true, "%s", m); }},
    {"EvaluateReturnCode(false)", false,
     [](const char* m) { return ZUPSysOdtEvaluateReturnCode(false, "%s", m); }},
    {"EvaluateSuccessReturnedCode", true,
     [](const char* m) {
         return ZUPSysOdtEvaluateSuccessReturnedCode("%s", m);
     }},
    {"EvaluateFailureReturnedCode", false,
     [](const char* m) {
         return ZUPSysOdtEvaluateFailureReturnedCode("%s", m);
     }},
};

// Reports `message` through `call` from a reset return code; checks the
// line, the result and the return code after it.
void ExpectReport(const Call& call, const char* message,
                  const std::string& expected)
{
    SCOPED_TRACE(call.name);
    // A failure stays in the return code until a reset. Without this, a passing call after a
    // failing one would find 1 where 0 is expected.
    ZUPSysOdtInitializeReturnCode();
    StdoutCapture capture;
    const bool result = call.report(message);
    // The text is taken before any check runs, so nothing GoogleTest prints about a failure can be
    // part of it.
    const std::string written = capture.Finish();
    EXPECT_EQ(written, Native(expected));
    EXPECT_EQ(result, call.passes);
    EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), call.passes ? 0 : 1);
}

TEST(ResultLine, LayoutAtEveryLengthBoundary)
{
    // Message length; characters shown and dots with each tag.
    struct Row
    {
        std::size_t length;
        std::size_t okShown, okDots;
        std::size_t failedShown, failedDots;
    };
    // An OK line has room for 85 characters and a failed one for 81, because the failed tag is
    // four longer. At length 82 the first still shows everything with 3 dots while the second is
    // already cut to 81. Nothing marks a cut.
    const Row rows[] = {
        {0, 0, 85, 0, 81},   {1, 1, 84, 1, 80},  {13, 13, 72, 13, 68},
        {81, 81, 4, 81, 0},  {82, 82, 3, 81, 0}, {85, 85, 0, 81, 0},
        {86, 85, 0, 81, 0},  {90, 85, 0, 81, 0}, {91, 85, 0, 81, 0},
        {200, 85, 0, 81, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("message length " + std::to_string(row.length));
        const std::string message = Message(row.length);
        for (const Call& call : kCalls) {
            const std::string expected =
                call.passes
                    ? Line(message.substr(0, row.okShown), row.okDots, kOk)
                    : Line(message.substr(0, row.failedShown), row.failedDots,
                           kFailed);
            // Checks the table itself: each row must add up to the same width, 85 + 6 + 1 or 81 +
            // 10 + 1 for message, tag and newline. A mistyped row stops here and is not blamed on
            // the library.
            ASSERT_EQ(expected.size(), 92u);
            ExpectReport(call, message.c_str(), expected);
        }
    }
}

TEST(ResultLine, FormattedTextIsWrittenAsItStands)
{
    struct Row
    {
        const char* name;
        // Takes the condition, so that each message is tried on an OK line and on a failed one.
        std::function<bool(bool)> report;
        std::string shown; // the message as the line shows it
    };
    const Row rows[] = {
        {"doubled percent sign",
         [](bool c) { return ZUPSysOdtEvaluateReturnCode(c, "%d%% done", 50); },
         "50% done"},
        {"percent signs from a value",
         [](bool c) {
             // The percent signs come from the argument and must not be formatted a second time;
             // if they were, %s and %n would read arguments that are not there.
             return ZUPSysOdtEvaluateReturnCode(c, "%s", "%d%s%n%%");
         },
         "%d%s%n%%"},
        {"newline inside the message",
         [](bool c) { return ZUPSysOdtEvaluateReturnCode(c, "first\nsecond"); },
         "first\nsecond"},
        {"zero character ends the message",
         [](bool c) { return ZUPSysOdtEvaluateReturnCode(c, "ab%ccd", 0); },
         "ab"},
        {"several conversions",
         [](bool c) {
             // Width and precision count: %5.2f gives " 3.14" with a leading blank, %-3d pads 7 to
             // three places on the right, and %x writes 255 as ff.
             return ZUPSysOdtEvaluateReturnCode(c, "%s=%5.2f [%-3d|%x]", "pi",
                                                3.14159, 7, 255u);
         },
         "pi= 3.14 [7  |ff]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool condition : {true, false}) {
            // The subtraction is unsigned, so a message shown here must have no more than 81
            // characters. "50% done" has 8, which makes 77 dots or 73. A newline inside the
            // message counts as one character.
            const std::size_t dots = (condition ? 85 : 81) - row.shown.size();
            StdoutCapture capture;
            EXPECT_EQ(row.report(condition), condition);
            EXPECT_EQ(capture.Finish(),
                      Native(Line(row.shown, dots, condition ? kOk : kFailed)));
        }
    }
}

TEST(ResultLine, NullFormatPrintsAnEmptyMessage)
{
    // Kept out of the compiler's sight, which would warn about it.
    const char* volatile noFormat = nullptr;
#if defined(__GNUC__)
#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wformat-nonliteral"
#  pragma GCC diagnostic ignored "-Wformat-security"
#endif
    // In the order of kCalls, whose names and expected results the loop below borrows. The format
    // is passed without arguments, unlike in kCalls, where it is never null.
    const std::function<bool()> calls[] = {
        [&] { return ZUPSysOdtEvaluateReturnCode(true, noFormat); },
        [&] { return ZUPSysOdtEvaluateReturnCode(false, noFormat); },
        [&] { return ZUPSysOdtEvaluateSuccessReturnedCode(noFormat); },
        [&] { return ZUPSysOdtEvaluateFailureReturnedCode(noFormat); },
    };
#if defined(__GNUC__)
#  pragma GCC diagnostic pop
#endif
    // Four is the length of both lists; a call added to one needs its partner in the other.
    for (std::size_t i = 0; i < 4; ++i) {
        const Call& call = kCalls[i];
        SCOPED_TRACE(call.name);
        ZUPSysOdtInitializeReturnCode();
        StdoutCapture capture;
        const bool result = calls[i]();
        // With no message the dots fill the whole room, 85 before the OK tag and 81 before the
        // failed one.
        const std::string expected =
            call.passes ? Line("", 85, kOk) : Line("", 81, kFailed);
        EXPECT_EQ(capture.Finish(), Native(expected));
        EXPECT_EQ(result, call.passes);
        EXPECT_EQ(ZUPSysOdtEvaluateFinalReturnCode(), call.passes ? 0 : 1);
    }
}

TEST(ResultLine, NewLineWritesOneNewlineOnly)
{
    // No reset is needed, since only the output is checked: a bare newline, without dots or a tag.
    StdoutCapture capture;
    ZUPSysOdtNewLine();
    EXPECT_EQ(capture.Finish(), Native("\n"));
}

TEST(ResultLine, RunOfChecksWithGroups)
{
    ZUPSysOdtInitializeReturnCode();
    StdoutCapture capture;
    ZUPSysOdtEvaluateSuccessReturnedCode("one");
    ZUPSysOdtNewLine();
    ZUPSysOdtNewLine();
    ZUPSysOdtEvaluateReturnCode(false, "two %d", 2);
    // "one" has 3 characters, which leaves 82 of 85 dots; "two 2" has 5, which leaves 76 of 81.
    // The two newlines between them are the two empty lines.
    const std::string expected =
        Line("one", 82, kOk) + "\n\n" + Line("two 2", 76, kFailed);
    EXPECT_EQ(capture.Finish(), Native(expected));
}

} // namespace
