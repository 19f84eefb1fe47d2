// The report formats a Converter writes through: what a format adds to the
// report's body as cases are decided, and the head and tail around it.
#ifndef ZUPSYSODTREPORT_WRITERS_H
#define ZUPSYSODTREPORT_WRITERS_H

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zupsysodt::report {

// Tap13 and Tap14 write the same stream under their version line.
enum class Format { Junit, Tap13, Tap14 };

// A check, or an error case of the tool's own, in the group the report
// names SUITE.group.
struct Case
{
    enum class Outcome { Passed, Failed, Error };
    std::string name;
    Outcome outcome = Outcome::Passed;
    long group = 1;      // from 1, counted by the Converter alone
    double seconds = -1; // negative when not timed
    // The end of the output before it (LastLines::Reason), or empty.
    std::string reason;
};

// The last lines of a case's output, for what its failure gives as the
// reason: what a person reads first of a failure in a CI job's page.
class LastLines
{
  public:
    static constexpr std::size_t kLines = 3;
    static constexpr std::size_t kBytes = 500;

    void Add(const std::string& line);
    void Clear() { lines_.clear(); }
    // The lines, each ended by a line end but the last, at most kBytes of
    // their end in whole characters (then led by "…"); empty when there
    // were none.
    std::string Reason() const;

  private:
    std::deque<std::string> lines_; // each at most kBytes of its end
};

// Writes one format: the text of the body as cases are decided, and the
// document's head and tail around what the body holds so far.
class ReportWriter
{
  public:
    // Takes text of the body, in order.
    using Emit = std::function<void(const std::string&)>;

    virtual ~ReportWriter() = default;
    // The text each event adds to the body: a line of output in group, a
    // decided case in its own. The output since the case before is the
    // case's; a failure gives its reason, or else its name, as the reason.
    virtual void Output(const std::string& line, long group,
                        const Emit& emit) = 0;
    virtual void Decided(const Case& decided, const Emit& emit) = 0;
    // An empty line, or the end (last): the group of lines since the last
    // empty line ends; now is seconds since the start.
    virtual void EndGroup(double now, bool last, const Emit& emit) = 0;
    // incomplete, when not empty: the run is still going on, and the
    // document says so with an error case of that name.
    virtual std::string Head(double now,
                             const std::string& incomplete) const = 0;
    virtual std::string Tail(const std::string& incomplete) const = 0;
    // False once what the writer keeps for later could not be kept, and
    // why: the report can then not be whole.
    virtual bool Good(std::string* err) const
    {
        static_cast<void>(err);
        return true;
    }
};

// How a run is timed: whether cases get times, and the wall clock at its
// start (times are seconds since then).
struct Timing
{
    bool timed = false;
    std::time_t started = 0;
};

// What the formats take of the system, given by its layer (SystemForReports
// in Files.h). Left empty, what a format keeps for later stays in memory,
// and times are written in UTC.
struct ReportSystem
{
    // A temporary file of the tool's own, or null where none can be made.
    std::function<std::FILE*()> temporaryFile;
    // The local time of a moment.
    std::function<std::tm(std::time_t)> localTime;
};

// What a report is to be: its format, the name of its suite, and how it is
// timed. A setting of the report is one more member here, with its
// default; callers name the format and the suite ({Format::Tap13, "s"}).
struct ReportSettings
{
    ReportSettings(Format format_ = Format::Junit, std::string suite_ = {})
        : format(format_), suite(std::move(suite_))
    {
    }

    Format format;
    std::string suite;
    Timing timing;
    ReportSystem system;
};

// The writer of the report's format.
std::unique_ptr<ReportWriter> MakeWriter(const ReportSettings& settings);

// The formats as --format names them: the one list the command line's
// parser, its error text and MakeWriter go by.
struct FormatName
{
    const char* name;
    Format format;
};
extern const FormatName kFormatNames[];

// The format that name names; false when none does.
bool FormatNamed(const std::string& name, Format* format);
// Every name, as a person lists them: "junit, tap, tap13 or tap14".
std::string ListOfFormats();
// Every name, as the usage text offers them: "junit|tap|tap13|tap14".
std::string FormatChoices();
// Whether the format's document is written as it goes (TAP), rather than
// whole at its end (JUnit XML).
bool Streams(Format format);

} // namespace zupsysodt::report

#endif
