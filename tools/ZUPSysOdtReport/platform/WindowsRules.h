// Windows' rules for the text the tool hands to Windows and reads back from
// it: the command line of a program or of a batch file, a system message's
// inserts, and which exit statuses are exceptions. Pure string logic,
// compiled and tested on every platform; RunWindows.cpp applies it.
#ifndef ZUPSYSODTREPORT_WINDOWSRULES_H
#define ZUPSYSODTREPORT_WINDOWSRULES_H

#include <cstddef>
#include <string>
#include <vector>

namespace zupsysodt::report {

// The most characters a command line may hold: CreateProcess takes 32,767
// with the terminating NUL, cmd.exe 8,191, counted the same way (over the
// whole line, which holds at least what cmd.exe counts of it).
constexpr std::size_t kLongestCommandLine = 32767 - 1;
constexpr std::size_t kLongestCmdLine = 8191 - 1;

// One argument as the program's C runtime (CommandLineToArgvW's rule)
// splits it back out of a command line.
std::string QuoteArgument(const std::string& argument);

// Whether CreateProcess would run the file through cmd.exe (.bat, .cmd).
bool IsBatchFile(const std::string& file);

// The command line that runs command, whose command[0] names the program
// and file is the file that runs: the program's own, or for a batch file
// cmd.exe's, each argument as cmd.exe reads it. False, and why, where an
// argument cannot be passed so (a quote, a "%" or a line break to a batch
// file) or the line is longer than its runner takes, in UTF-16 units.
bool WindowsCommandLine(const std::vector<std::string>& command,
                        const std::string& file, std::string* line,
                        std::string* err);

// A system message with its inserts (%1, %2, ...) filled with insert, and
// without the line break and blanks that end it.
std::string FillInserts(std::string message, const std::string& insert);

// Whether an exit status is an exception, by its severity bits: errors
// (0xC...) and warnings (0x8...), as Windows' own tools show them; small
// negative values (exit(-1)) are exit codes.
bool IsException(unsigned long code);

} // namespace zupsysodt::report

#endif
