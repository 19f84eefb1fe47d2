// Turns the standard output of a check program into a JUnit XML or TAP
// report as it is read: lines are classified, cases decided, and the
// report's text handed to its sink piece by piece.
#ifndef ZUPSYSODTREPORT_CONVERSION_H
#define ZUPSYSODTREPORT_CONVERSION_H

#include "ReportSink.h"
#include "Text.h"

#include <cstddef>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace report_tool {

// Tap13 and Tap14 write the same stream under their version line.
enum class Format { Junit, Tap13, Tap14 };

// What one piece of a log is: a line, or a part of one between carriage
// returns.
struct Piece
{
    enum class Kind { Empty, Result, ShortResult, Other };
    Kind kind = Kind::Other;
    bool passed = false; // for a result
    bool leader = false; // a dot stands right before the tag
    std::string name;    // a result's message, without the dot leader
    std::string before;  // what stood before a result on its piece
    std::string text;    // the piece without trailing blanks (not for Result)
};

// Reads one piece, without its line end; trailing spaces, tabs and "\r"s
// are dropped. A result is the last 91 characters of a piece when they end
// in a tag. A shorter piece that ends in the dot leader and a tag is the
// end of a result whose message held a line break (ShortResult).
Piece Classify(const std::string& piece);

struct Case
{
    enum class Outcome { Passed, Failed, Error };
    std::string name;
    Outcome outcome = Outcome::Passed;
    double seconds = -1;             // negative when not timed
    std::vector<std::string> output; // lines that followed it
};

// Writes one format: the text of the body as cases are decided, and the
// document's head and tail around what the body holds so far.
class ReportWriter
{
  public:
    virtual ~ReportWriter() = default;
    // The text each event adds to the body; now is seconds since the start.
    virtual std::string Output(const std::string& line) = 0;
    virtual std::string Decided(const Case& decided) = 0;
    // An empty line, or the end (last): the group of lines since the last
    // empty line ends.
    virtual std::string EndGroup(double now, bool last) = 0;
    // incomplete, when not empty: the run is still going on, and the
    // document says so with an error case of that name.
    virtual std::string Head(double now,
                             const std::string& incomplete) const = 0;
    virtual std::string Tail(const std::string& incomplete) const = 0;
};

// How a run is timed: whether cases get times, and the wall clock at its
// start (times are seconds since then).
struct Timing
{
    bool timed = false;
    std::time_t started = 0;
};

class Converter
{
  public:
    Converter(Format format, const std::string& suite,
              std::unique_ptr<ReportSink> sink, Timing timing = Timing());
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // A piece of the log, read at now (seconds since the start, when timed).
    void Feed(const char* data, std::size_t size, double now = 0);
    // A case of the tool's own that records how the run ended badly.
    void AddError(const std::string& name, double now = 0);
    enum class Publish { WhenDue, Now };
    // Lets the sink publish what has been decided.
    void Checkpoint(Publish when = Publish::WhenDue);
    // Ends the input: its last line, even without a line end, is taken.
    void EndInput(double now = 0);
    // Ends the last line, the last group and the report; false when the
    // report could not be written (Error() says why).
    bool Finish(double now = 0);

    long Checks() const { return checks; }
    long Failures() const { return failures; }
    long Errors() const { return errors; }
    std::string Error() const { return sink->Error(); }

  private:
    // A line longer than kLineLimit (a progress display that never ends
    // its line) keeps its first and last kLineKept bytes.
    static constexpr std::size_t kLineLimit = 1 << 16;
    static constexpr std::size_t kLineKept = 1 << 12;

    // A piece not yet known to be output: it may be the start of a result
    // whose message held a line break.
    struct Held
    {
        std::string text;
        char separator; // '\n' or '\r' before it; 0 at the log's start
    };

    void Split(const char* data, std::size_t size, double now);
    void BoundPendingLine();
    void TakeLine(const std::string& line, double now);
    void TakePiece(Piece piece, char separator);
    void Decide(std::string name, bool passed);
    void ReleaseHeld(std::size_t count);
    void FlushOutput();
    void EndPendingLine(double now);
    void Append(const std::string& text);
    std::string Incomplete() const;

    std::unique_ptr<ReportWriter> writer;
    std::unique_ptr<ReportSink> sink;
    Timing timing;
    InputDecoder decoder;
    std::string decoded;          // the decoder's latest output
    std::string pending;          // a line not yet ended
    std::size_t cut = 0;          // bytes of it left out
    std::size_t markerLength = 0; // of the text that says so
    std::vector<Held> held;
    std::size_t heldBytes = 0; // of held pieces, with their separators
    std::string outputLine;    // output not yet handed to the writer
    bool haveOutputLine = false;
    long checks = 0;
    long failures = 0;
    long errors = 0;
    double lastLine = 0;      // when the last line ended
    double lineSeconds = -1;  // from the line before the current one
    double latest = 0;        // the latest time seen
    bool unpublished = false; // decided cases the sink has not published
};

} // namespace report_tool

#endif
