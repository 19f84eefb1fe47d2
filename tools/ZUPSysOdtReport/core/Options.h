// The command line: its options as one table, and the parser that goes by
// it. The usage text (usage.txt) describes each option of the table; a test
// holds the two together.
#ifndef ZUPSYSODTREPORT_OPTIONS_H
#define ZUPSYSODTREPORT_OPTIONS_H

#include "Verdict.h"
#include "Writers.h"

#include <string>
#include <vector>

namespace zupsysodt::report {

struct Options
{
    ReportSettings report;     // the format and the suite; timed when running
    std::string output;        // empty: standard output
    std::string markdown;      // where the Markdown summary is appended
    std::string log;           // empty or "-": standard input
    double timeout = 0;        // seconds, or 0 for none
    bool captureErrors = true; // standard error in the one pipe of output
    NoChecks noChecks = NoChecks::Error;
    bool quiet = false;
    enum class Colour { Auto, Always, Never } colour = Colour::Auto;
    std::vector<std::string> command; // the program to run, and its arguments
};

// One option: its name, the value it takes (as the usage text writes it;
// null for none), where it may be given, and what it sets.
struct OptionSpec
{
    enum Modes { kWithLog = 1, kWithProgram = 2, kAlways = 3 };
    const char* name;
    const char* value;
    Modes modes;
    // Sets the value given; false, and why, where it is not one it takes.
    bool (*set)(const std::string& value, Options* options, std::string* err);
};
extern const OptionSpec kOptions[];
extern const std::size_t kOptionCount;

// Reads the arguments (without the tool's own name) into options; false,
// and why, on a usage error. --help and --version are not among them: they
// are answered first (main.cpp).
bool ParseOptions(const std::vector<std::string>& arguments, Options* options,
                  std::string* err);

} // namespace zupsysodt::report

#endif
