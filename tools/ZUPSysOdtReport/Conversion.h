// Turns the standard output of a check program into a JUnit XML or TAP
// report as it is read: results found, cases decided, and the report's text
// handed to its sink piece by piece.
//
// A result is what the library wrote: 91 bytes ending in a tag, then a line
// end. So a tag that a line end closes (after blanks, or at the log's end)
// is a result, and its bytes are the 91 before the tag's end, whatever they
// hold (newlines, CRs, blanks); where newlines were written as CR LF, each
// pair counts as the one byte the library wrote. Where two such windows
// overlap, the one that starts at a line start wins, else the failure, else
// the earlier; the loser is still a result of its own line when that line
// lies past the winner and ends in the dot leader. With fewer than 91 bytes
// before it, a line that ends in the dot leader and a tag is a result too.
// Only what no result covers is output: its lines lose trailing blanks, and
// an empty one ends a group.
#ifndef ZUPSYSODTREPORT_CONVERSION_H
#define ZUPSYSODTREPORT_CONVERSION_H

#include "ReportSink.h"
#include "Summary.h"
#include "Text.h"
#include "Writers.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zupsysodt::report {

class Converter
{
  public:
    Converter(Format format, const std::string& suite,
              std::unique_ptr<ReportSink> sink_, Timing timing_ = Timing());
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
    // report could not be written, and why (err may be null).
    bool Finish(double now = 0, std::string* err = nullptr);

    long Checks() const { return checks_; }
    long Failures() const { return failures_; }
    // Groups that held a case or output.
    long Groups() const { return groups_; }
    // The first kFailedKept failed checks.
    const std::vector<FailedCheck>& FailedChecks() const { return failed_; }
    static constexpr std::size_t kFailedKept = 100;
    long Errors() const { return errors_; }
    // False once the report could not be written, and why.
    bool Good(std::string* err) const { return sink_->Good(err); }

  private:
    // An output line longer than kLineLimit (a progress display that never
    // ends its line) keeps its first and last kLineKept bytes.
    static constexpr std::size_t kLineLimit = 1 << 16;
    static constexpr std::size_t kLineKept = 1 << 12;

    // A tag that a line end closes: a result, unless its bytes turn out to
    // be part of another result's.
    struct Candidate
    {
        std::uint64_t start = 0;  // of its 91 bytes, or of its line
        std::uint64_t tagEnd = 0; // where its tag ends
        std::uint64_t end = 0;    // after its line end
        bool whole = false;       // start holds the line's first byte
        bool atLineStart = false; // start follows a line end, or the log's
        bool passed = false;
        bool crlf = false; // its newlines were written as CR LF
        double seconds = -1;
    };

    void Split(const char* data, std::size_t size, double now, bool last);
    void AtLineEnd(std::uint64_t lineEnd, std::uint64_t after, double now);
    bool ShortenTo(Candidate& candidate, std::uint64_t floor) const;
    void Offer(Candidate candidate);
    bool Beats(const Candidate& a, const Candidate& b) const;
    bool CanBeBeaten(const Candidate& candidate) const;
    void Settle(const Candidate& candidate);
    void EmitUpTo(std::uint64_t limit);
    void Drop(std::uint64_t to);
    const char* Bytes(std::uint64_t position) const
    {
        return bytes_.data() + head_ +
               static_cast<std::size_t>(position - bytesStart_);
    }
    char At(std::uint64_t position) const { return *Bytes(position); }
    bool IsLineStart(std::uint64_t position) const;
    void OutputByte(char byte);
    void EndOutputLine(bool lineEnded);
    void BoundOutputLine();
    void Decide(std::string name, bool passed, double seconds);
    void OpenGroup();
    void EndPendingLine(double now);
    void Append(const std::string& text);
    std::string Incomplete() const;

    std::unique_ptr<ReportWriter> writer_;
    std::unique_ptr<ReportSink> sink_;
    ReportWriter::Emit emit_; // appends to the sink
    Timing timing_;
    InputDecoder decoder_;
    std::string decoded_; // the decoder's latest output
    // The log's bytes from bytesStart on that are neither output nor part
    // of a decided result yet; positions count from the log's start.
    std::string bytes_;
    std::size_t head_ = 0; // where bytesStart is in bytes
    std::uint64_t bytesStart_ = 0;
    std::uint64_t scanned_ = 0;    // line ends looked for up to here
    bool floorAtLineStart_ = true; // bytesStart follows a line end
    Candidate pending_;            // the latest result, not yet decided
    bool havePending_ = false;
    std::string outputLine_;       // output not yet handed to the writer
    std::size_t cut_ = 0;          // bytes of the output line left out
    std::size_t markerLength_ = 0; // of the text that says so
    long checks_ = 0;
    long failures_ = 0;
    long errors_ = 0;
    long groups_ = 0;
    bool groupOpen_ = false; // the current group has had a case or output
    std::vector<FailedCheck> failed_;
    double lastLine_ = 0;      // when the last line ended
    double latest_ = 0;        // the latest time seen
    bool unpublished_ = false; // decided cases the sink has not published
};

} // namespace zupsysodt::report

#endif
