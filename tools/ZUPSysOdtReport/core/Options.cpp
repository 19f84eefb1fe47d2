/*
 * Turns the argument list into an Options, going by the table kOptions. ParseOptions walks the
 * arguments from left to right, looks options up with Find and passes the value to the table's
 * setter, which checks and stores it. A setter that returns false ends the parse with its reason
 * in err. What depends on several options together waits for CheckCombination after the last
 * argument, since a program to run is known only once "--" is reached.
 */
#include "Options.h"

#include "Error.h"

#include <cmath>
#include <cstdlib>

namespace zupsysodt::report {

namespace {

bool SetFormat(const std::string& value, Options* options, std::string* err)
{
    if (!FormatNamed(value, &options->report.format))
        return SetError(err, "unknown format '" + value + "' (" +
                                 ListOfFormats() + ")");
    return true;
}

bool SetOutput(const std::string& value, Options* options, std::string* err)
{
    // An empty output stands for standard output, so an empty value would select that unnoticed.
    // The test for a second --output also relies on this: a non-empty output means the option was
    // given before.
    if (value.empty())
        return SetError(err, "--output needs a file name");
    if (!options->output.empty())
        return SetError(err, "--output given twice ('" + options->output +
                                 "' and '" + value + "')");
    options->output = value;
    return true;
}

bool SetMarkdown(const std::string& value, Options* options, std::string* err)
{
    if (value.empty())
        return SetError(err, "--markdown needs a file name");
    options->markdown = value;
    return true;
}

// Takes any name, even an empty one, so err stays unused; the parameter is there to fit
// OptionSpec::set.
bool SetSuite(const std::string& value, Options* options, std::string*)
{
    options->report.suite = value;
    return true;
}

bool SetNoChecks(const std::string& value, Options* options, std::string* err)
{
    if (value == "error")
        options->noChecks = NoChecks::Error;
    else if (value == "ignore")
        options->noChecks = NoChecks::Ignore;
    else
        return SetError(err, "--no-checks takes error or ignore, not '" +
                                 value + "'");
    return true;
}

// The value is ignored: ParseOptions lets no flag through with one and passes an empty string.
bool SetQuiet(const std::string&, Options* options, std::string*)
{
    options->quiet = true;
    return true;
}

bool SetColour(const std::string& value, Options* options, std::string* err)
{
    if (value == "auto")
        options->colour = Options::Colour::Auto;
    else if (value == "always")
        options->colour = Options::Colour::Always;
    else if (value == "never")
        options->colour = Options::Colour::Never;
    else
        return SetError(err, "--color takes auto, always or never, not '" +
                                 value + "'");
    return true;
}

bool SetStderr(const std::string& value, Options* options, std::string* err)
{
    if (value == "capture")
        options->captureErrors = true;
    else if (value == "inherit")
        options->captureErrors = false;
    else
        return SetError(err, "--stderr takes capture or inherit, not '" +
                                 value + "'");
    return true;
}

bool SetTimeout(const std::string& value, Options* options, std::string* err)
{
    // Plain decimal seconds: no sign, blanks, exponent or hex.
    const std::size_t digits = value.find_first_not_of("0123456789.");
    // With the character test above, a second point is the one malformed shape to look for:
    // "1.2.3" has only permitted characters.
    const std::size_t point = value.find('.');
    char* end = nullptr;
    // strtod alone would also take "1e3", "0x10", "inf" or " 5", hence the separate tests on the
    // text. The result is stored before they run, so after a false return timeout may hold a
    // refused value.
    options->timeout = std::strtod(value.c_str(), &end);
    // "5", ".5" and "5." pass. A digit string too long for a double becomes infinity and is
    // refused by isfinite; "0" and "0.0" fail the last test.
    if (value.empty() || digits != std::string::npos || value == "." ||
        (point != std::string::npos &&
         value.find('.', point + 1) != std::string::npos) ||
        *end != '\0' || !std::isfinite(options->timeout) ||
        options->timeout <= 0)
        return SetError(err,
                        "--timeout needs a number of seconds above 0, not '" +
                            value + "'");
    return true;
}

// Matches whole names only, so an abbreviation such as "--out" is not found; null means no such
// option.
const OptionSpec* Find(const std::string& name)
{
    for (std::size_t i = 0; i < kOptionCount; ++i)
        if (name == kOptions[i].name)
            return &kOptions[i];
    return nullptr;
}

// Whether the options given go together.
bool CheckCombination(const std::vector<const OptionSpec*>& given, bool haveLog,
                      Options* options, std::string* err)
{
    // The command is the sign of a run: without one, the input is a log, named or read from
    // standard input.
    const bool running = !options->command.empty();
    if (running && haveLog)
        return SetError(err, "a log and a program to run cannot both be given");
    // "-" is standard output, as for other tools.
    if (options->output == "-") {
        if (running)
            return SetError(err,
                            "--output - cannot be given with a program: its "
                            "output goes to standard output");
        // From here on empty is the one form of standard output. "-" had to stay as it was until
        // now so that SetOutput could notice a second --output.
        options->output.clear();
    }
    if (running && options->output.empty())
        return SetError(err,
                        "running a program needs --output FILE (its output "
                        "goes to standard output)");
    // An option for programs only has modes 2, and 2 & 1 is 0, so it is refused with a log;
    // kAlways is 3, and 3 & 1 is 1. This cannot be tested while parsing, as "--timeout 5 -- prog"
    // names the program last.
    for (const OptionSpec* option : given)
        if (!running && (option->modes & OptionSpec::kWithLog) == 0)
            return SetError(err, std::string(option->name) +
                                     " needs a program to run");
    return true;
}

} // namespace

namespace {

// --format's values, as the formats' own table names them.
const std::string formatChoices = FormatChoices();

} // namespace

// The first entry points into formatChoices, which must therefore be defined above the table:
// objects in one source file are initialised in order. A null value marks a flag, and a new entry
// needs no change in the parser.
const OptionSpec kOptions[] = {
    {"--format", formatChoices.c_str(), OptionSpec::kAlways, SetFormat},
    {"--output", "FILE", OptionSpec::kAlways, SetOutput},
    {"--suite", "NAME", OptionSpec::kAlways, SetSuite},
    {"--no-checks", "error|ignore", OptionSpec::kAlways, SetNoChecks},
    {"--quiet", nullptr, OptionSpec::kAlways, SetQuiet},
    {"--color", "auto|always|never", OptionSpec::kAlways, SetColour},
    {"--timeout", "SECONDS", OptionSpec::kWithProgram, SetTimeout},
    {"--stderr", "capture|inherit", OptionSpec::kWithProgram, SetStderr},
    {"--markdown", "FILE", OptionSpec::kAlways, SetMarkdown},
};
const std::size_t kOptionCount = sizeof kOptions / sizeof kOptions[0];

// Expects options with its defaults: an output already set would count as given twice, and a
// command already set as a program to run.
bool ParseOptions(const std::vector<std::string>& arguments, Options* options,
                  std::string* err)
{
    std::vector<const OptionSpec*> given;
    // Kept apart from options->log because an empty argument is accepted as a log too, and a
    // second one must still be refused.
    bool haveLog = false;
    const std::size_t count = arguments.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& argument = arguments[i];
        // What follows belongs to the program and is copied unread, so its own "--output" is not
        // taken for the tool's.
        if (argument == "--") {
            options->command.assign(arguments.begin() +
                                        static_cast<std::ptrdiff_t>(i + 1),
                                    arguments.end());
            if (options->command.empty())
                return SetError(err, "-- needs a program to run");
            break;
        }
        const bool isOption =
            argument.size() > 2 && argument.compare(0, 2, "--") == 0;
        const std::size_t equals = argument.find('=');
        // Only the first "=" divides: "--suite=a=b" sets the suite to "a=b". A log's name keeps
        // its "=".
        const std::string name = isOption && equals != std::string::npos
                                     ? argument.substr(0, equals)
                                     : argument;
        const OptionSpec* option = isOption ? Find(name) : nullptr;
        // A flag takes no value, not even after "=".
        if (option != nullptr && option->value == nullptr &&
            equals != std::string::npos)
            option = nullptr;
        if (option != nullptr) {
            std::string value;
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (option->value != nullptr) {
                if (i + 1 >= count)
                    return SetError(err, name + " needs a value");
                // The next argument is taken whatever it looks like, so "--suite --quiet" names
                // the suite "--quiet".
                value = arguments[++i];
            }
            if (!option->set(value, options, err))
                return false;
            given.push_back(option);
        } else if (isOption || (argument.size() > 1 && argument[0] == '-')) {
            // Reached by single-dash arguments as well; "-" alone is one character long and goes
            // on to be the log.
            return SetError(err, "unknown option '" + argument + "'");
        } else if (haveLog) {
            return SetError(err, "more than one log given");
        } else {
            options->log = argument;
            haveLog = true;
        }
    }
    return CheckCombination(given, haveLog, options, err);
}

} // namespace zupsysodt::report
