// Turns the standard output of a check program into a JUnit XML or TAP
// report as it is read: lines are classified, cases decided, and the report
// body handed to a ReportSink piece by piece.
#ifndef ZUPSYSODTREPORT_CONVERSION_H
#define ZUPSYSODTREPORT_CONVERSION_H

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace report_tool {

class ReportSink;

// Tap13 and Tap14 write the same stream under their version line.
enum class Format { Junit, Tap13, Tap14 };

// What one line of a log is.
struct Line
{
    enum class Kind { Empty, Result, Other };
    Kind kind;
    bool passed;        // for a result line
    std::string text;   // the case's name, or the line as it stands
    std::string before; // what stood before a result line on its line
};

// Reads one line, without its "\n"; trailing "\r"s are dropped. A result
// line is the last 91 characters of a line when they end in a tag.
Line Classify(std::string line);

struct Case
{
    enum class Outcome { Passed, Failed, Error };
    std::string name;
    Outcome outcome;
    double seconds;                  // negative when not timed
    std::vector<std::string> output; // lines that followed it
};

// Text made safe for XML 1.0: markup characters escaped; bytes that are not
// UTF-8, and characters XML forbids, replaced with U+FFFD.
std::string XmlEscape(const std::string& text);

// Text made safe for one TAP line, for every consumer: valid UTF-8, no
// character that any of them takes as a line break, nothing cut. Control
// characters and bytes that are not UTF-8 become \xHH, C1 controls and
// U+2028/U+2029 \uHHHH. In a name, "#" (a directive to some consumers even
// when escaped) becomes U+FF03, the fullwidth number sign.
std::string TapText(const std::string& text, bool name);

// Times of a run: whether lines are timed, and when the run started.
struct Clock
{
    bool timed = false;
    std::time_t started = 0;
};

// Writes one format: the body as cases are decided, into the sink, and the
// document's head and tail around what the body holds so far.
class Writer
{
  public:
    virtual ~Writer() = default;
    // Lines as they are read, at now (seconds since the start).
    virtual void Output(const std::string& line, double now) = 0;
    virtual void Decided(const Case& decided, double now) = 0;
    // An empty line, or the end (last): the group of lines since the last
    // empty line ends.
    virtual void EndGroup(double now, bool last) = 0;
    // incomplete, when not empty: the run is still going on, and the
    // document says so with an error case of that name.
    virtual std::string Head(double now,
                             const std::string& incomplete) const = 0;
    virtual std::string Tail(const std::string& incomplete) const = 0;
};

class Converter
{
  public:
    Converter(Format format, const std::string& suite, ReportSink& sink,
              Clock clock = Clock());
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // A piece of the log, read at now (seconds since the start, when timed).
    void Feed(const char* data, std::size_t size, double now = 0);
    // A case of the tool's own that records how the run ended badly.
    void AddError(const std::string& name, double now = 0);
    // Lets the sink publish what has been decided, if it is due.
    void Checkpoint(bool force = false);
    // Ends the last line, the last group and the report.
    void Finish(double now = 0);

    long Checks() const { return checks; }
    long Failures() const { return failures; }
    long Errors() const { return errors; }

  private:
    // A line longer than kLineLimit (a progress display that never ends
    // its line) keeps its first and last kLineKept bytes.
    static constexpr std::size_t kLineLimit = 1 << 16;
    static constexpr std::size_t kLineKept = 1 << 12;
    void Bound();
    void TakeLine(std::string line, double now);
    void EndPendingLine(double now);
    std::string Incomplete() const;

    std::unique_ptr<Writer> writer;
    ReportSink& sink;
    Clock clock;
    std::string pending;          // a line not yet ended
    std::size_t cut = 0;          // bytes of it left out
    std::size_t markerLength = 0; // of the text that says so
    long checks = 0;
    long failures = 0;
    long errors = 0;
    double lastLine = 0;      // when the last line ended
    double latest = 0;        // the latest time seen
    bool unpublished = false; // decided cases the sink has not published
};

} // namespace report_tool

#endif
