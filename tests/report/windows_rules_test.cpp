// Windows' rules for command lines, system messages and exit statuses, on
// every platform. A command line is held against the C runtime's own rule
// for splitting it (and on Windows against CommandLineToArgvW itself).
#include "WindowsRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>

#  include <shellapi.h>

#  include "Files.h"
#endif

namespace {

using zupsysodt::report::FillInserts;
using zupsysodt::report::IsBatchFile;
using zupsysodt::report::IsException;
using zupsysodt::report::kLongestCmdLine;
using zupsysodt::report::kLongestCommandLine;
using zupsysodt::report::WindowsCommandLine;

// The arguments after the program's name, split as Microsoft's C runtime
// documents it: blanks separate; quotes group and are dropped; 2n
// backslashes before a quote are n and the quote acts, 2n+1 are n and a
// literal quote; other backslashes are themselves.
std::vector<std::string> SplitArguments(const std::string& line)
{
    std::vector<std::string> arguments;
    std::size_t at = 0;
    // The program's name: up to the next blank, or quoted, no escapes.
    if (at < line.size() && line[at] == '"') {
        // A name whose quote is never closed takes the rest of the line, which leaves no
        // arguments.
        at = line.find('"', at + 1);
        at = at == std::string::npos ? line.size() : at + 1;
    }
    // Text right after the closing quote still belongs to the name, which ends at the first blank.
    while (at < line.size() && line[at] != ' ' && line[at] != '\t')
        ++at;
    // The way out is the return below, once only blanks or nothing are left. Blanks at the end
    // therefore add no argument, whereas a pair of quotes does add an empty one.
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        if (at >= line.size())
            return arguments;
        std::string argument;
        bool quoted = false;
        while (at < line.size() &&
               (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            // Backslashes are counted first, because their meaning depends on whether a quote
            // follows. Before a quote, two give one backslash and the quote opens or closes a
            // group; three give one backslash and a literal quote.
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                } else if (quoted && at + 1 < line.size() &&
                           line[at + 1] == '"') {
                    // The first of the two quotes is skipped here and the second by the step
                    // below, and the group stays open.
                    argument += '"'; // "" inside quotes
                    ++at;
                } else {
                    // The quote itself is dropped. From here blanks belong to the argument or end
                    // it, according to the new state.
                    quoted = !quoted;
                }
                ++at;
            } else {
                // No quote follows, so each backslash stands for itself; for an ordinary character
                // the count is zero and nothing is added.
                argument.append(backslashes, '\\');
                if (at < line.size() && (quoted || line[at] != ' '))
                    argument += line[at++];
            }
        }
        // Reached at a blank outside quotes or at the end of the line, so an argument whose quote
        // is left open is kept too.
        arguments.push_back(argument);
    }
}

// Arguments that a program must get back as they were given.
const std::vector<std::string> kHostileArguments = {
    "",
    "plain",
    "two words",
    "tab\there",
    "a\"quote",
    "\"",
    "\"\"",
    "trailing\\",
    "trailing\\\\",
    "both \\ and \\\"",
    "\\\\server\\share\\",
    "C:\\Program Files\\x\\",
    "new\nline",
    "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9D\x84\x9E",
};

TEST(WindowsCommandLine, EveryArgumentComesBackAsItWasGiven)
{
    // The program's path has a blank, so it must be quoted itself, or its second half would come
    // back as the first argument.
    std::vector<std::string> command = {"C:\\checks\\my checks.exe"};
    command.insert(command.end(), kHostileArguments.begin(),
                   kHostileArguments.end());
    std::string line;
    std::string err;
    // An assertion, not an expectation: without a line there is nothing to split. The message goes
    // through err.
    ASSERT_TRUE(WindowsCommandLine(command, command[0], &line, &err)) << err;
    const std::vector<std::string> back = SplitArguments(line);
    EXPECT_EQ(back, kHostileArguments) << line;
#if defined(_WIN32)
    int count = 0;
    // Windows splits the same line as a second opinion. Its first entry is the program's name, so
    // the loop below starts at 1.
    LPWSTR* split =
        CommandLineToArgvW(zupsysodt::report::Wide(line).c_str(), &count);
    ASSERT_NE(split, nullptr);
    std::vector<std::string> windows;
    for (int i = 1; i < count; ++i)
        windows.push_back(zupsysodt::report::Utf8(split[i]));
    // The array and its strings are one block, freed by a single call, and only after every
    // argument has been copied into the vector.
    LocalFree(split);
    EXPECT_EQ(windows, kHostileArguments) << line;
#endif
}

TEST(WindowsCommandLine, BatchFilesRunThroughCmdExeWithItsQuoting)
{
    struct Case
    {
        std::vector<std::string> command;
        // Either line or why is set: a row expects the exact command line, or a refusal whose
        // message contains the text in why.
        const char* line; // nullptr: refused
        const char* why;
    };
    // With /s cmd.exe strips the first quote after /c and the last one on the line. The outer pair
    // is there to be stripped, which leaves the quotes around the file and the arguments in place.
    // In the first row "a b&c" needs quotes and plain goes without.
    const Case cases[] = {
        {{"chk.bat", "a b&c", "plain"},
         "cmd.exe /d /e:on /v:off /s /c \"\"C:\\x\\chk.bat\" \"a b&c\" plain\"",
         nullptr},
        {{"chk.bat", "x|y", "<in", "^", "(", "!v!", ""},
         "cmd.exe /d /e:on /v:off /s /c \"\"C:\\x\\chk.bat\" \"x|y\" \"<in\" "
         "\"^\" \"(\" \"!v!\" \"\"\"",
         nullptr},
        {{"chk.bat", "x\"&echo INJECTED \"y"},
         nullptr,
         "cannot be given a quote"},
        {{"chk.bat", "%PATH%"}, nullptr, "cannot be given a quote, a %"},
        {{"chk.bat", "two\r\nlines"}, nullptr, "or a line break"},
    };
    for (const Case& c : cases) {
        std::string line;
        std::string err;
        // The file is given apart from the command's first word: the rows say chk.bat, but the
        // line must name the full path.
        const bool made =
            WindowsCommandLine(c.command, "C:\\x\\chk.bat", &line, &err);
        // A refused row has no line to compare; building a string from its null pointer would be
        // undefined.
        if (c.line == nullptr) {
            EXPECT_FALSE(made) << line;
            EXPECT_NE(err.find(c.why), std::string::npos) << err;
        } else {
            EXPECT_TRUE(made) << err;
            EXPECT_EQ(line, c.line);
        }
    }
}

// CreateProcess takes 32,767 characters with the terminating NUL, cmd.exe
// 8,191: a line of that length is refused, one shorter runs. Characters
// are UTF-16 units: one beyond the BMP counts two.
TEST(WindowsCommandLine, IsRefusedAtTheRunnersLimitInUtf16Units)
{
    struct Case
    {
        const char* file;
        // For a.exe these are the five characters of the name and one blank. For a.bat they are
        // the 40 of the line below, whose last quote is the outer one that closes after the
        // argument.
        std::size_t around; // characters of the line but the argument
        // The shortest length that is refused; one less must still be accepted.
        std::size_t limit;
        const char* who;
    };
    const std::string batchLine =
        "cmd.exe /d /e:on /v:off /s /c \"\"a.bat\" \"";
    const Case cases[] = {
        {"a.exe", 6, kLongestCommandLine + 1, "Windows takes"},
        {"a.bat", batchLine.size(), kLongestCmdLine + 1,
         "cmd.exe, which runs batch files, takes"},
    };
    for (const Case& c : cases) {
        for (const bool wide : {false, true}) {
            for (const std::size_t characters : {c.limit, c.limit - 1}) {
                // A clef (U+1D11E) is two units; an odd count ends in "x".
                const std::size_t room = characters - c.around;
                // A clef is four bytes in UTF-8 but two units in UTF-16, so a limit counted in
                // bytes would refuse the wide lines at about half the length allowed.
                std::string argument;
                for (std::size_t i = 0; i < (wide ? room / 2 : 0); ++i)
                    argument += "\xF0\x9D\x84\x9E";
                argument.append(wide ? room % 2 : room, 'x');
                std::string line;
                std::string err;
                const bool made =
                    WindowsCommandLine({c.file, argument}, c.file, &line, &err);
                EXPECT_EQ(made, characters < c.limit)
                    << c.file << ", " << characters << (wide ? " wide" : "");
                if (!made) {
                    // The message must give the length in units and the longest length allowed,
                    // which is one below the refused limit.
                    EXPECT_NE(err.find("would be " +
                                       std::to_string(characters) +
                                       " characters long, more than the " +
                                       std::to_string(c.limit - 1) + " that " +
                                       c.who),
                              std::string::npos)
                        << err;
                }
            }
        }
    }
}

TEST(WindowsRules, BatchFilesByTheirExtension)
{
    struct Case
    {
        const char* file;
        bool batch;
    };
    // The last extension of the file name decides, in upper or lower case. A .bat or .cmd inside a
    // directory's name does not count, nor does the bare word bat without its dot.
    const Case cases[] = {
        {"C:\\x\\chk.bat", true}, {"CHK.BAT", true},
        {"chk.Cmd", true},        {"C:\\x.bat\\chk.exe", false},
        {"chk.bat.exe", false},   {"C:\\dir.cmd\\chk", false},
        {"bat", false},           {"chk.batch", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsBatchFile(c.file), c.batch) << c.file;
}

TEST(WindowsRules, SystemMessagesHaveTheirInsertsFilled)
{
    struct Case
    {
        const char* message;
        const char* filled;
    };
    // Line ends and blanks at the end go, as in the second row. An insert's number is read whole:
    // %12 becomes x.exe, not x.exe2. A percent sign with no number after it stays, and a doubled
    // one stays doubled.
    const Case cases[] = {
        {"The system cannot find the file %1.\r\n",
         "The system cannot find the file x.exe."},
        {"%1 is not a valid Win32 application. \r\n",
         "x.exe is not a valid Win32 application."},
        {"%1 and %2, %12 too", "x.exe and x.exe, x.exe too"},
        {"100% done, %% stays", "100% done, %% stays"},
        {"Access is denied.\r\n", "Access is denied."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FillInserts(c.message, "x.exe"), c.filled) << c.message;
}

TEST(WindowsRules, ExceptionsByTheirSeverityBits)
{
    struct Case
    {
        unsigned long code;
        bool exception;
    };
    // The rows mark two borders. Codes below 0x80000000 are plain exit codes, and so are those
    // from 0xFFFF0000 up, where small negative codes land: -1 is 0xFFFFFFFF. 0xFFFEFFFF, just
    // below that range, is an exception.
    const Case cases[] = {
        {0, false},
        {1, false},
        {0x7FFFFFFFUL, false},
        {0x80000003UL, true},
        {0xC0000005UL, true},
        {0xC000013AUL, true},
        {0xFFFEFFFFUL, true},
        {0xFFFF0000UL, false},
        {0xFFFFFFFFUL, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsException(c.code), c.exception) << std::hex << c.code;
}

} // namespace
