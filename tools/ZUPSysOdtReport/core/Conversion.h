// Turns the standard output of a check program into a JUnit XML or TAP
// report as it is read: checks found, cases decided, and the report's text
// handed to its sink piece by piece.
//
// Whether a check exists and its outcome follow from the one rule of
// Tags.h alone, on the raw bytes, and each is decided when its line ends.
// The rest is presentation: a check's name is the message part of the 91
// units before its tag's end (bytes, or UTF-16 units or the UTF-8 bytes of
// UTF-16 characters; where newlines were written as CR LF, each pair counts
// as one; the tool's own colouring of a tag counts as nothing), without
// the dot leader and bounded by the end of the check before it; with fewer
// than 91 units there, the tag's own line (Window's steps). Only what no
// check covers is output: its lines lose trailing blanks, and an empty one
// ends a group.
#ifndef ZUPSYSODTREPORT_CONVERSION_H
#define ZUPSYSODTREPORT_CONVERSION_H

#include "ReportSink.h"
#include "Tags.h"
#include "Text.h"
#include "Writers.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zupsysodt::report {

// A line of output as it comes. Beyond kLineLimit bytes (a progress display
// that never ends its line) it keeps its first and last kLineKept bytes,
// with a marker of what is left out between them.
class OutputLine
{
  public:
    static constexpr std::size_t kLineLimit = 1 << 16;
    static constexpr std::size_t kLineKept = 1 << 12;

    void Add(char byte)
    {
        text_ += byte;
        if (text_.size() > kLineLimit)
            Bound();
    }
    // The line as a terminal shows it, its parts between CRs without
    // trailing blanks and empty parts left out; the next line starts.
    std::string Take();

  private:
    void Bound();

    std::string text_;
    std::size_t cut_ = 0;          // bytes left out
    std::size_t markerLength_ = 0; // of the text that says so
};

class Converter
{
  public:
    Converter(const ReportSettings& settings, std::unique_ptr<ReportSink> sink);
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
    // The first kFailedKept failed checks, each with its reason.
    const std::vector<Case>& FailedChecks() const { return failed_; }
    static constexpr std::size_t kFailedKept = 100;
    // False once the report could not be written or kept whole, and why.
    bool Good(std::string* err) const
    {
        return writer_->Good(err) && sink_->Good(err);
    }

  private:
    static constexpr std::size_t kLineLimit = OutputLine::kLineLimit;

    void Take(const char* data, std::size_t size, double now);
    void Settle(const ClosedTag& tag, double now);
    // The name's window, in named steps.
    void Window(const ClosedTag& tag, std::uint64_t& start,
                std::uint64_t& messageEnd) const;
    std::uint64_t BeforeColour(const ClosedTag& tag) const;
    std::size_t ToolColourEndingAt(std::uint64_t position) const;
    bool CountUnits(const ClosedTag& tag, std::uint64_t end, std::size_t need,
                    std::uint64_t& start) const;
    bool CountCharacters(const ClosedTag& tag, std::uint64_t end,
                         std::size_t need, std::uint64_t& start) const;
    bool UnitsAreUtf8Bytes(std::uint64_t start, std::uint64_t end) const;
    bool OnlyLineEnds(std::uint64_t start, std::uint64_t end) const;
    std::uint64_t OwnLineStart(const ClosedTag& tag, std::uint64_t end) const;
    std::string Name(const ClosedTag& tag, std::uint64_t start,
                     std::uint64_t messageEnd) const;
    // Hands on the output before limit.
    void EmitUpTo(std::uint64_t limit);
    void Drop(std::uint64_t to);
    std::uint64_t End() const { return bytesStart_ + (bytes_.size() - head_); }
    const char* Bytes(std::uint64_t position) const
    {
        return bytes_.data() + head_ +
               static_cast<std::size_t>(position - bytesStart_);
    }
    unsigned char At(std::uint64_t position) const
    {
        return static_cast<unsigned char>(*Bytes(position));
    }
    // The byte, or the UTF-16LE unit, at position.
    unsigned Unit(std::uint64_t position, bool utf16) const
    {
        return utf16 ? At(position) | (At(position + 1) << 8) : At(position);
    }
    bool IsLineStart(std::uint64_t position, bool utf16) const;
    void OutputByte(char byte)
    {
        if (byte == '\n')
            EndOutputLine(true);
        else
            outputLine_.Add(byte);
    }
    void EndOutputLine(bool lineEnded);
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
    TagScanner tags_;
    std::vector<ClosedTag> closed_; // by the latest scan
    // The log's bytes from bytesStart on that are neither output nor part
    // of a decided check yet; positions count from the log's start.
    std::string bytes_;
    std::size_t head_ = 0; // where bytesStart is in bytes
    std::uint64_t bytesStart_ = 0;
    std::uint64_t pieceStart_ = 0; // of the piece being taken
    bool floorAtLineStart_ = true; // bytesStart follows a line end
    OutputLine outputLine_;        // output not yet handed to the writer
    long checks_ = 0;
    long failures_ = 0;
    long groups_ = 0;
    bool groupOpen_ = false; // the current group has had a case or output
    std::vector<Case> failed_;
    LastLines lastLines_;      // of the output since the last case
    double lastLine_ = 0;      // when the last line ended
    double latest_ = 0;        // the latest time seen
    bool unpublished_ = false; // decided cases the sink has not published
};

} // namespace zupsysodt::report

#endif
