/*
 * Joins a program's arguments into one command line and interprets what comes back, a message or
 * an exit status. WindowsCommandLine picks between two ways of quoting by the file's extension:
 * backslash escapes for an ordinary program, plain quotes for a batch file, where some characters
 * are refused because they cannot be escaped. It then checks the length of the finished line. The
 * functions keep no state between calls.
 */
#include "WindowsRules.h"

#include "Error.h"
#include "Text.h"

namespace zupsysodt::report {

std::string QuoteArgument(const std::string& argument)
{
    // An empty argument needs quotes, or it would vanish from the line. Backslashes alone need
    // none, since they are literal unless a quote follows.
    if (!argument.empty() &&
        argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        // Backslashes are held back until the next character shows whether they must be doubled.
        // For a\"b the count is 1 at the quote, so 1 * 2 + 1 = 3 backslashes go before it.
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

bool IsBatchFile(const std::string& file)
{
    // Searching for separators too keeps a dot in a folder's name from counting: C:\a.bat\run
    // stops at the last backslash and is no batch file.
    const std::size_t dot = file.find_last_of(".\\/");
    if (dot == std::string::npos || file[dot] != '.')
        return false;
    std::string extension = file.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".bat" || extension == ".cmd";
}

namespace {

// cmd.exe's command line for a batch file and its arguments, each in quotes
// where it holds a blank or a character cmd.exe acts on.
bool BatchCommandLine(const std::vector<std::string>& command,
                      const std::string& file, std::string* line,
                      std::string* err)
{
    // No AutoRun commands, no delayed expansion ("!"); /s: the outer
    // quotes go, the rest stays as it is.
    *line = "cmd.exe /d /e:on /v:off /s /c \"";
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string& argument = i == 0 ? file : command[i];
        // cmd.exe expands % even inside quotes. NUL has its own search because the list of
        // characters, a C string, would end at it.
        if (argument.find_first_of("\"%\r\n") != std::string::npos ||
            argument.find('\0') != std::string::npos) {
            return SetError(
                err,
                "cmd.exe, which runs batch files, would take part of " +
                    std::string(i == 0 ? "its name" : "an argument") + " ('" +
                    argument +
                    "') as its own: a batch file cannot be given a quote, a % "
                    "or a line break");
        }
        // The name is quoted in every case. With run.bat and a&b the line ends in /c ""run.bat"
        // "a&b"", from which /s takes the outer pair.
        const bool plain =
            i > 0 && !argument.empty() &&
            argument.find_first_of(" \t\v\f&|<>()^,;=!") == std::string::npos;
        *line +=
            (i == 0 ? "" : " ") + (plain ? argument : "\"" + argument + "\"");
    }
    *line += "\"";
    return true;
}

} // namespace

bool WindowsCommandLine(const std::vector<std::string>& command,
                        const std::string& file, std::string* line,
                        std::string* err)
{
    std::size_t longest = kLongestCommandLine;
    line->clear();
    if (IsBatchFile(file)) {
        if (!BatchCommandLine(command, file, line, err))
            return false;
        longest = kLongestCmdLine;
    } else {
        // An empty line marks the first argument reliably, because QuoteArgument never returns an
        // empty string.
        for (const std::string& argument : command)
            *line += (line->empty() ? "" : " ") + QuoteArgument(argument);
    }
    // The limits are in UTF-16 units; a count of bytes would be too high for text beyond ASCII.
    const std::size_t units = Utf16(*line).size();
    if (units > longest)
        return SetError(err, "its command line would be " +
                                 std::to_string(units) +
                                 " characters long, more than the " +
                                 std::to_string(longest) + " that " +
                                 (longest == kLongestCmdLine
                                      ? "cmd.exe, which runs batch files,"
                                      : "Windows") +
                                 " takes");
    return true;
}

std::string FillInserts(std::string message, const std::string& insert)
{
    for (std::size_t at = message.find('%'); at != std::string::npos;
         at = message.find('%', at)) {
        std::size_t end = at + 1;
        while (end < message.size() && message[end] >= '0' &&
               message[end] <= '9')
            ++end;
        // A % with no digit after it is ordinary text and stays, as in "100% full".
        if (end == at + 1) {
            ++at;
            continue;
        }
        message.replace(at, end - at, insert);
        // Steps past the inserted text, so that a %1 within it is not filled again, which could go
        // on forever.
        at += insert.size();
    }
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' ||
            message.back() == ' '))
        message.pop_back();
    return message;
}

bool IsException(unsigned long code)
{
    // 0xC0000005 has the top bit and lies below the bound, so it is an exception. exit(-1) gives
    // 0xFFFFFFFF, which is not; the bound leaves -65536 to -1 as exit codes.
    return (code & 0x80000000UL) != 0 && code < 0xFFFF0000UL;
}

} // namespace zupsysodt::report
