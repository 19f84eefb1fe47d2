// The command line's parser, and the usage text held against its table of
// options.
#include "Options.h"
#include "ZUPSysOdtReportUsage.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using zupsysodt::report::Format;
using zupsysodt::report::kOptionCount;
using zupsysodt::report::kOptions;
using zupsysodt::report::NoChecks;
using zupsysodt::report::Options;
using zupsysodt::report::OptionSpec;
using zupsysodt::report::ParseOptions;

// Splits on blanks, so a word in these tests cannot hold one itself. The two characters '' stand
// for an empty argument, as a shell would pass it, because >> could never yield an empty word.
std::vector<std::string> Words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word == "''" ? "" : word);
    return words;
}

// What a command line comes to, in short: the fields it set, or its error.
std::string Outcome(const std::string& line)
{
    Options options;
    std::string err;
    // The parser's message is returned behind "error: ", so one string comparison covers both
    // accepted and refused lines.
    if (!ParseOptions(Words(line), &options, &err))
        return "error: " + err;
    std::ostringstream out;
    // The format shows as its enumerator's number: the cases expect 0 without --format, 1 for tap
    // and 2 for tap14.
    out << "format " << static_cast<int>(options.report.format);
    if (!options.report.suite.empty())
        out << ", suite " << options.report.suite;
    if (!options.output.empty())
        out << ", output " << options.output;
    if (!options.log.empty())
        out << ", log " << options.log;
    if (options.timeout > 0)
        out << ", timeout " << options.timeout;
    if (options.noChecks == NoChecks::Ignore)
        out << ", no checks ignored";
    if (options.quiet)
        out << ", quiet";
    if (options.colour != Options::Colour::Auto)
        out << ", colour " << static_cast<int>(options.colour);
    // An empty word is shown as '' again. Otherwise "-- prog ''" and "-- prog" would be hard to
    // tell apart in the outcome.
    for (const std::string& word : options.command)
        out << ", run " << (word.empty() ? "''" : word);
    return out.str();
}

TEST(ParseOptions, ReadsEachOptionAndItsValue)
{
    struct Case
    {
        const char* line;
        const char* outcome;
    };
    // Outcome prints the fields in its own fixed order, not in that of the command line: "--quiet
    // a.log" gives "log a.log, quiet". Fields left at their defaults are absent, so an option that
    // sets one field too many fails its case. After the first --, words such as --format, and a
    // second --, belong to the program.
    const Case cases[] = {
        {"", "format 0"},
        {"a.log", "format 0, log a.log"},
        {"-", "format 0, log -"},
        {"--format tap14 --suite s --quiet a.log",
         "format 2, suite s, log a.log, quiet"},
        {"--format=tap --output=r.tap --color=never",
         "format 1, output r.tap, colour 2"},
        {"--no-checks ignore --color always a.log",
         "format 0, log a.log, no checks ignored, colour 1"},
        {"--output - a.log", "format 0, log a.log"},
        {"--timeout 1.5 --output r.xml -- prog --format x",
         "format 0, output r.xml, timeout 1.5, run prog, run --format, run x"},
        {"--output r.xml -- prog -- ''",
         "format 0, output r.xml, run prog, run --, run ''"},
        {"--timeout .5 --output r.xml -- prog",
         "format 0, output r.xml, timeout 0.5, run prog"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Outcome(c.line), c.outcome) << c.line;
}

TEST(ParseOptions, RefusesWhatDoesNotGoTogetherWithItsReason)
{
    struct Case
    {
        const char* line;
        std::string error;
    };
    // Each line breaks one rule, and the whole message is compared, with the value it quotes. A
    // change of wording in the parser has to be made here too.
    const Case cases[] = {
        {"--colour", "unknown option '--colour'"},
        {"--quiet=yes", "unknown option '--quiet=yes'"},
        {"-x", "unknown option '-x'"},
        {"--format", "--format needs a value"},
        // The formats' table names them.
        {"--format xml",
         "unknown format 'xml' (" + zupsysodt::report::ListOfFormats() + ")"},
        {"--output=", "--output needs a file name"},
        {"--output a --output b", "--output given twice ('a' and 'b')"},
        {"--no-checks maybe", "--no-checks takes error or ignore, not 'maybe'"},
        {"--color sometimes",
         "--color takes auto, always or never, not 'sometimes'"},
        {"a.log b.log", "more than one log given"},
        {"--", "-- needs a program to run"},
        {"a.log --output r.xml -- prog",
         "a log and a program to run cannot both be given"},
        {"-- prog", "running a program needs --output FILE (its output goes "
                    "to standard output)"},
        {"--output - -- prog", "--output - cannot be given with a program: "
                               "its output goes to standard output"},
        {"--timeout 5 a.log", "--timeout needs a program to run"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Outcome(c.line), std::string("error: ") + c.error) << c.line;
    // Each of these is used twice: after --, where it must pass as the program's own argument, and
    // before it, where the parser must refuse it. Forms such as 1e3, 0x10, inf and nan are here
    // because common number parsers take them.
    for (const char* seconds : {"0", "-1", "+1", "1e3", "0x10", "1.2.3", ".",
                                "inf", "nan", "1s", "''"}) {
        // rfind with position 0 can match at the start alone, so npos means that the outcome does
        // not begin with this error.
        EXPECT_EQ(Outcome(std::string("--output r -- p --timeout ") + seconds)
                      .rfind("error: --timeout", 0),
                  std::string::npos)
            << "after -- it is the program's";
        // Words turns '' into an empty argument, so the message then quotes nothing between its
        // two marks.
        EXPECT_EQ(
            Outcome(std::string("--timeout ") + seconds + " --output r -- p"),
            std::string("error: --timeout needs a number of seconds "
                        "above 0, not '") +
                (std::string(seconds) == "''" ? "" : seconds) + "'")
            << seconds;
    }
}

// The usage text describes every option of the table, with its value, and
// shows it in the synopsis of each mode that takes it; it describes no
// option the table lacks but --help and --version.
TEST(Usage, DescribesTheOptionsOfTheTable)
{
    const std::string usage = zupsysodt::report::kUsage;
    const std::size_t logSynopsis = usage.find("usage: ZUPSysOdtReport");
    // The seven blanks line the later synopses up under "usage: ". Each search starts one past the
    // previous find, which cuts the text into the log's part and the program's part.
    const std::size_t programSynopsis =
        usage.find("       ZUPSysOdtReport", logSynopsis + 1);
    const std::size_t helpSynopsis =
        usage.find("       ZUPSysOdtReport --help", programSynopsis + 1);
    ASSERT_NE(helpSynopsis, std::string::npos) << usage;
    const std::string withLog = usage.substr(0, programSynopsis);
    const std::string withProgram =
        usage.substr(programSynopsis, helpSynopsis - programSynopsis);
    for (std::size_t i = 0; i < kOptionCount; ++i) {
        const OptionSpec& option = kOptions[i];
        const std::string shown =
            std::string(option.name) +
            (option.value != nullptr ? std::string(" ") + option.value : "");
        // A description starts on a line of its own after two blanks, which tells it from the same
        // words in a synopsis.
        const std::size_t described = usage.find("\n  " + shown);
        // The 3 counts the newline and the two blanks in front of the name. When nothing was found
        // this index means nothing, and the && below keeps it from being used.
        const std::size_t after = described + 3 + shown.size();
        // The character after the name must be a blank or a newline, so an option that is a mere
        // prefix of a longer one does not count as described.
        EXPECT_TRUE(described != std::string::npos &&
                    (usage[after] == ' ' || usage[after] == '\n'))
            << shown << " is not described";
        // This holds both ways: an option without kWithLog must be absent from the log's synopsis.
        // The program's synopsis has to show every option of the table.
        EXPECT_EQ(withLog.find(shown) != std::string::npos,
                  (option.modes & OptionSpec::kWithLog) != 0)
            << shown << " in the log's synopsis";
        EXPECT_NE(withProgram.find(shown), std::string::npos)
            << shown << " in the program's synopsis";
    }
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("  --", 0) != 0)
            continue;
        // The name runs from the dashes to the next blank: in "  --quiet  text" that blank is at
        // 9, so 7 characters from 2 are taken. Without a blank the count is huge and substr stops
        // at the line's end.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        bool known = name == "--help" || name == "--version";
        for (std::size_t i = 0; i < kOptionCount; ++i)
            known = known || name == kOptions[i].name;
        EXPECT_TRUE(known) << name << " is described but not in the table";
    }
}

} // namespace
