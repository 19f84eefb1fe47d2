// The verdict's one rule, on a log's raw bytes: every tag ("[ OK ]",
// "< FAILED >") followed by optional blanks and then a line end (LF, CRs
// with or without an LF after them) or the log's end is one check with that
// tag's outcome. The library
// writes each result as its tag and "\n" in one write, so no result can be
// missed and no failure read as passed, whatever the text around it holds.
//
// The same holds in UTF-16LE at either byte alignment (a writer that widened
// the library's bytes), where the tag has a zero in every other byte and so
// never matches as bytes too. Colour sequences (ESC [ ... m) after a tag are
// forgiven, as the tool's own coloured pass-through writes them, and the
// log's end closes a tag, also where it cuts the line end or a unit.
#ifndef ZUPSYSODTREPORT_TAGS_H
#define ZUPSYSODTREPORT_TAGS_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zupsysodt::report {

// A tag that a line end closed. Positions count bytes from the log's start.
struct ClosedTag
{
    bool passed = false;
    bool utf16 = false; // of UTF-16LE units, else of bytes
    std::uint64_t tagStart = 0;
    std::uint64_t tagEnd = 0;
    std::uint64_t lineEnd = 0; // where its line end starts
    std::uint64_t after = 0;   // after its line end
    // Its newline was written as CR LF (Windows' text mode).
    bool crlf() const { return after - lineEnd >= (utf16 ? 4u : 2u); }
};

class TagScanner
{
  public:
    // The log's next bytes; appends the tags their line ends closed.
    void Scan(const char* data, std::size_t size,
              std::vector<ClosedTag>& closed);
    // The log's end closes what it cuts.
    void Finish(std::vector<ClosedTag>& closed);
    // Where the earliest tag that may still close starts, or the scan's
    // position: no tag still to close starts before it.
    std::uint64_t Open() const;

  private:
    // One reading of the log: bytes, or UTF-16LE units at one alignment.
    class Reader
    {
      public:
        explicit Reader(unsigned width) : width_(width) {}
        bool Idle() const { return !pending_ && ok_ == 0 && failed_ == 0; }
        void Step(unsigned unit, std::uint64_t at,
                  std::vector<ClosedTag>& closed);
        void Finish(std::uint64_t end, std::vector<ClosedTag>& closed);
        std::uint64_t Open(std::uint64_t position) const;

      private:
        bool Trail(unsigned unit, std::uint64_t at,
                   std::vector<ClosedTag>& closed);
        void Close(std::uint64_t lineEnd, std::uint64_t after,
                   std::vector<ClosedTag>& closed);

        unsigned width_;            // bytes a unit
        unsigned ok_ = 0;           // units of "[ OK ]" matched
        unsigned failed_ = 0;       // units of "< FAILED >" matched
        std::uint64_t matchAt_ = 0; // where the match started
        // A tag seen and not yet closed or cancelled.
        bool pending_ = false;
        bool passed_ = false;
        std::uint64_t tagStart_ = 0;
        std::uint64_t tagEnd_ = 0;
        int colour_ = 0; // 1 after ESC, 2 after ESC [
        bool cr_ = false;
        std::uint64_t crAt_ = 0;
    };

    Reader bytes_{1};
    Reader utf16_[2] = {Reader{2}, Reader{2}}; // by the alignment of units
    std::uint64_t position_ = 0;               // bytes scanned
    unsigned char previous_ = 0;               // the byte before position
};

} // namespace zupsysodt::report

#endif
