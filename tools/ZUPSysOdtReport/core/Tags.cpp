/*
 * Finds the tags that decide checks, reading the log three ways at once: as bytes, and as UTF-16LE
 * units starting at even and at odd positions. In each reading a Reader matches a tag unit by
 * unit, then holds it pending while only blanks, colour sequences or a line end follow; the line
 * end closes it, and anything else drops it. State lasts from one Scan to the next, so a tag may
 * be split between pieces. Finish comes after the last Scan, to close what the log's end cuts off.
 */
#include "Tags.h"

#include <ZUPSysOdtLineLayout.h>

#include <algorithm>
#include <cstring>

namespace zupsysodt::report {

namespace {

constexpr const char* kOk = zupsysodt::layout::kPassedTag;
constexpr const char* kFailed = zupsysodt::layout::kFailedTag;
constexpr unsigned kOkLength = sizeof zupsysodt::layout::kPassedTag - 1;
constexpr unsigned kFailedLength = sizeof zupsysodt::layout::kFailedTag - 1;
constexpr unsigned kEscape = 0x1B;

// The next count of a tag's units matched, after unit.
unsigned Match(const char* tag, unsigned matched, unsigned unit,
               std::uint64_t at, std::uint64_t& matchAt)
{
    // tag[matched] stays inside the text because Step clears both counts as soon as either is
    // full.
    if (unit == static_cast<unsigned char>(tag[matched])) {
        if (matched == 0)
            matchAt = at;
        return matched + 1;
    }
    // Neither tag holds its first character again.
    if (unit == static_cast<unsigned char>(tag[0])) {
        matchAt = at;
        return 1;
    }
    return 0;
}

} // namespace

void TagScanner::Reader::Step(unsigned unit, std::uint64_t at,
                              std::vector<ClosedTag>& closed)
{
    // A unit that drops a pending tag still goes on to the matching below, as it may begin the
    // next tag.
    if (pending_ && !Trail(unit, at, closed))
        pending_ = false;
    // Each match gets its own copy of the start, so that a restart of one does not move the
    // other's.
    std::uint64_t okAt = matchAt_;
    std::uint64_t failedAt = matchAt_;
    ok_ = Match(kOk, ok_, unit, at, okAt);
    failed_ = Match(kFailed, failed_, unit, at, failedAt);
    // The two tags share no character but the blank, so one match leads.
    matchAt_ = ok_ >= failed_ ? okAt : failedAt;
    if (ok_ == kOkLength || failed_ == kFailedLength) {
        pending_ = true;
        passed_ = ok_ == kOkLength;
        tagStart_ = matchAt_;
        tagEnd_ = at + width_;
        colour_ = 0;
        cr_ = false;
        ok_ = failed_ = 0;
    }
}

// Whether unit may follow a pending tag on its way to a line end.
bool TagScanner::Reader::Trail(unsigned unit, std::uint64_t at,
                               std::vector<ClosedTag>& closed)
{
    // colour_ is 1 after an escape, when "[" must follow, and 2 within the digits and semicolons
    // up to "m". Any other sequence drops the tag.
    if (colour_ == 1) {
        colour_ = unit == '[' ? 2 : 0;
        return colour_ == 2;
    }
    if (colour_ == 2) {
        if (unit == 'm')
            colour_ = 0;
        return unit == 'm' || unit == ';' || (unit >= '0' && unit <= '9');
    }
    if (cr_) {
        if (unit == '\r')
            return true; // CR LF written in text mode twice
        if (unit == '\n') {
            // The line ends at its first CR: with CR, CR, LF as bytes 10, 11 and 12, lineEnd is 10
            // and after is 13.
            Close(crAt_, at + width_, closed);
            return true;
        }
        // The unit in hand belongs to the next line, so after is its own position, not the one
        // behind it.
        Close(crAt_, at, closed); // a CR alone is a line end too
        return false;
    }
    switch (unit) {
    case ' ':
    case '\t':
        return true;
    case kEscape:
        colour_ = 1;
        return true;
    case '\r':
        cr_ = true;
        crAt_ = at;
        return true;
    case '\n':
        Close(at, at + width_, closed);
        return true;
    default:
        return false;
    }
}

void TagScanner::Reader::Close(std::uint64_t lineEnd, std::uint64_t after,
                               std::vector<ClosedTag>& closed)
{
    ClosedTag tag;
    tag.passed = passed_;
    tag.utf16 = width_ == 2;
    tag.tagStart = tagStart_;
    tag.tagEnd = tagEnd_;
    tag.lineEnd = lineEnd;
    tag.after = after;
    closed.push_back(tag);
    pending_ = false;
}

// The log's end closes a pending tag, also where it cuts a unit.
void TagScanner::Reader::Finish(std::uint64_t end,
                                std::vector<ClosedTag>& closed)
{
    if (pending_)
        Close(cr_ ? crAt_ : end, end, closed);
}

// The earliest position a tag still undecided here may start at, pending or partly matched; with
// neither, position itself. A tag this reader closes later cannot start before it.
std::uint64_t TagScanner::Reader::Open(std::uint64_t position) const
{
    std::uint64_t open = position;
    if (pending_)
        open = std::min(open, tagStart_);
    if (ok_ > 0 || failed_ > 0)
        open = std::min(open, matchAt_);
    return open;
}

void TagScanner::Scan(const char* data, std::size_t size,
                      std::vector<ClosedTag>& closed)
{
    const auto find = [&](std::size_t from, char c) {
        const void* at = std::memchr(data + from, c, size - from);
        return at == nullptr ? size
                             : static_cast<std::size_t>(
                                   static_cast<const char*>(at) - data);
    };
    // Only a '[' or '<' starts a tag, as a byte or as the low byte of a
    // unit: where each is next.
    std::size_t bracket = find(0, '[');
    std::size_t angle = find(0, '<');
    std::size_t i = 0;
    while (i < size) {
        // While all three readers are idle, the bytes before the next "[" or "<" can be skipped.
        // No UTF-16 tag is missed, since in little-endian order the low byte comes first.
        if (bytes_.Idle() && utf16_[0].Idle() && utf16_[1].Idle()) {
            // A new search is made only once the last find has been passed; size stands for none
            // left in this piece.
            if (bracket < i)
                bracket = find(i, '[');
            if (angle < i)
                angle = find(i, '<');
            const std::size_t next = std::min(bracket, angle);
            if (next > i) {
                position_ += next - i;
                // The byte before the new place must be kept, as it forms a unit with the next
                // one.
                previous_ = static_cast<unsigned char>(data[next - 1]);
                i = next;
                if (i == size)
                    break;
            }
        }
        const auto byte = static_cast<unsigned char>(data[i]);
        bytes_.Step(byte, position_, closed);
        // A unit is complete at its second byte: bytes 4 and 5 go to reader 0, bytes 5 and 6 to
        // reader 1. position_ counts from the log's start, so a reader keeps its alignment when a
        // piece has an odd length.
        if (position_ > 0)
            utf16_[(position_ - 1) & 1].Step(previous_ | (byte << 8),
                                             position_ - 1, closed);
        previous_ = byte;
        ++position_;
        ++i;
    }
}

void TagScanner::Finish(std::vector<ClosedTag>& closed)
{
    bytes_.Finish(position_, closed);
    utf16_[0].Finish(position_, closed);
    utf16_[1].Finish(position_, closed);
}

// The minimum over the three readings, since any of them may yet turn out to hold the tag.
std::uint64_t TagScanner::Open() const
{
    return std::min({bytes_.Open(position_), utf16_[0].Open(position_),
                     utf16_[1].Open(position_)});
}

} // namespace zupsysodt::report
