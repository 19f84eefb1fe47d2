/*
 * Splits a log that arrives in reads of any size into checks and plain output, and hands both to a
 * report writer in log order. Take adds each piece of a read to the held bytes, and Settle turns
 * each tag the scanner found closed into a case, once the output before it has gone out. Positions
 * count from the log's start, and bytesStart_ is the floor below which bytes are used up. The last
 * bytes stay held until AddError, EndInput or Finish ends the pending line.
 */
#include "Conversion.h"
#include "Writers.h"

#include <ZUPSysOdtLineLayout.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace zupsysodt::report {

namespace {

constexpr std::size_t kWidth = zupsysodt::layout::kLineCharacters;
constexpr const char* kOk = zupsysodt::layout::kPassedTag;
constexpr const char* kFailed = zupsysodt::layout::kFailedTag;

} // namespace

// emit_ holds this, so the object must stay where it was built. The sink gets a head before any
// body text, and unpublished_ lets the first Checkpoint publish even when no check has been
// decided.
Converter::Converter(Format format, const std::string& suite,
                     std::unique_ptr<ReportSink> sink, Timing timing)
    : writer_(MakeWriter(format, suite, timing)), sink_(std::move(sink)),
      emit_([this](const std::string& text) { Append(text); }), timing_(timing)
{
    sink_->Begin(writer_->Head(0, ""));
    unpublished_ = true; // the report that says the run has begun
}

Converter::~Converter() = default;

void Converter::Append(const std::string& text)
{
    if (!text.empty())
        sink_->Append(text);
}

void Converter::Feed(const char* data, std::size_t size, double now)
{
    latest_ = now;
    // In pieces, so that the bytes held stay few whatever a read brings.
    constexpr std::size_t kPiece = 4096;
    while (size > 0) {
        const std::size_t piece = size < kPiece ? size : kPiece;
        Take(data, piece, now);
        data += piece;
        size -= piece;
    }
    Checkpoint();
}

namespace {

// Bytes a check's name may reach back from its tag's start: 85 UTF-16
// units of CR LF pairs, and colour sequences.
constexpr std::uint64_t kReach = 4 * kWidth + 256;

} // namespace

void Converter::Take(const char* data, std::size_t size, double now)
{
    pieceStart_ = End();
    bytes_.append(data, size);
    closed_.clear();
    tags_.Scan(data, size, closed_);
    for (const ClosedTag& tag : closed_)
        Settle(tag, now);
    std::uint64_t open = tags_.Open();
    // A tag that endless blanks hold open lets its bytes go as output: its
    // check, when its line ends, has no name.
    if (End() - open > kLineLimit)
        open = End();
    // Holds back kReach bytes before the scanner's open point, since a check's name may yet claim
    // them. With a width of 91, kReach is 4 * 91 + 256 = 620, so an open point of 1000 lets bytes
    // up to 380 go; a limit of 0 emits nothing.
    EmitUpTo(open > kReach ? open - kReach : 0);
    if (std::memchr(data, '\n', size) != nullptr)
        lastLine_ = now;
    bytes_.erase(0, head_);
    head_ = 0;
}

bool Converter::IsLineStart(std::uint64_t position, bool utf16) const
{
    const unsigned width = utf16 ? 2 : 1;
    // The unit before the floor is no longer held, so floorAtLineStart_ remembers whether it ended
    // a line.
    if (position < bytesStart_ + width)
        return floorAtLineStart_;
    const unsigned before = Unit(position - width, utf16);
    return before == '\n' || before == '\r';
}

// The order matters: the window is found while its bytes are held, the output before it and the
// decoder's rest go out, and then the case is decided and its bytes dropped. For a tag below the
// floor, start and messageEnd stay equal and the name is empty.
void Converter::Settle(const ClosedTag& tag, double now)
{
    std::uint64_t start = bytesStart_;
    std::uint64_t messageEnd = bytesStart_;
    // A tag inside another check's bytes, or the output's, has no name.
    if (tag.tagStart >= bytesStart_)
        Window(tag, start, messageEnd);
    if (timing_.timed) {
        // A line end in output that came with this piece counts as now: with lastLine_ at 3 and
        // now at 5, the check after it gets 0 seconds, not 2. Line ends of earlier pieces have
        // already set lastLine_.
        const std::uint64_t from =
            pieceStart_ > bytesStart_ ? pieceStart_ : bytesStart_;
        if (start > from &&
            std::memchr(Bytes(from), '\n',
                        static_cast<std::size_t>(start - from)) != nullptr)
            lastLine_ = now;
    }
    const double seconds = timing_.timed ? now - lastLine_ : -1;
    lastLine_ = now;
    EmitUpTo(start);
    decoded_.clear();
    decoder_.Finish(decoded_);
    for (const char byte : decoded_)
        OutputByte(byte);
    EndOutputLine(false);
    Decide(Name(tag, start, messageEnd), tag.passed, seconds);
    // Drop subtracts unsigned positions, so an end below the floor must not reach it.
    if (tag.after > bytesStart_)
        Drop(tag.after);
    floorAtLineStart_ = true;
    // What follows is in the check's encoding, aligned as it was.
    decoder_.Restart(tag.utf16);
}

// Where the check's name starts and ends, at or after bytesStart.
void Converter::Window(const ClosedTag& tag, std::uint64_t& start,
                       std::uint64_t& messageEnd) const
{
    const bool utf16 = tag.utf16;
    const unsigned width = utf16 ? 2 : 1;
    const std::uint64_t floor = bytesStart_;
    const auto unit = [&](std::uint64_t at) { return Unit(at, utf16); };
    // Colour sequences right before the tag are not the library's.
    messageEnd = tag.tagStart;
    // Each turn strips one sequence, at most four. For ESC[32m the scan goes from the m back over
    // 2 and 3, finds [ and ESC, and moves messageEnd back 5 units.
    for (int sequences = 0; sequences < 4; ++sequences) {
        if (messageEnd < floor + 3 * width || unit(messageEnd - width) != 'm')
            break;
        std::uint64_t at = messageEnd - width;
        for (int units = 0; units < 16 && at >= floor + 2 * width; ++units) {
            const unsigned u = unit(at - width);
            if (u != ';' && (u < '0' || u > '9'))
                break;
            at -= width;
        }
        if (at < floor + 2 * width || unit(at - width) != '[' ||
            unit(at - 2 * width) != 0x1B)
            break;
        messageEnd = at - 2 * width;
    }
    const std::size_t need = kWidth - std::strlen(tag.passed ? kOk : kFailed);
    const bool crlf = tag.crlf();
    const auto isPair = [&](std::uint64_t at) {
        return crlf && at >= floor + 2 * width && unit(at - width) == '\n' &&
               unit(at - 2 * width) == '\r';
    };
    // In the library's bytes, or in units of a writer that made one of each.
    std::uint64_t units = messageEnd;
    std::size_t counted = 0;
    // Without pairs each unit counts as one, so the step back is a subtraction limited to what is
    // held. In single bytes with a need of 85 and a floor of 0, 200 leads to 115, while 40 leads
    // to 0 and is not full.
    if (!crlf) {
        counted = static_cast<std::size_t>(
            std::min<std::uint64_t>(need, (messageEnd - floor) / width));
        units -= counted * width;
    }
    // A pair moves two units but counts once: a name with two pairs starts 87 units back for a
    // need of 85.
    while (counted < need && units >= floor + width) {
        units -= isPair(units) ? 2 * width : width;
        ++counted;
    }
    start = units;
    bool full = counted == need;
    if (utf16) {
        // A writer that made a unit of each character: the library's bytes
        // are those of the characters in UTF-8.
        std::uint64_t characters = messageEnd;
        std::size_t bytes = 0;
        // Adds up UTF-8 lengths, with 4 for a surrogate pair. Five two-byte letters and 75 ASCII
        // ones fill a need of 85 in 80 characters, where counting units would go 85 back, past the
        // start of the line.
        while (bytes < need && characters >= floor + 2) {
            const unsigned u = unit(characters - 2);
            if (isPair(characters)) {
                characters -= 4;
                bytes += 1;
            } else if (u >= 0xDC00 && u <= 0xDFFF && characters >= floor + 4 &&
                       unit(characters - 4) >= 0xD800 &&
                       unit(characters - 4) <= 0xDBFF) {
                characters -= 4;
                bytes += 4;
            } else {
                characters -= 2;
                bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
            }
        }
        // Where only characters find the line's start.
        if (bytes >= need && (!full || (IsLineStart(characters, true) &&
                                        !IsLineStart(units, true)))) {
            start = characters;
            full = true;
        }
    }
    if (!full) {
        // Fewer than the library's width before it: the tag's own line.
        start = messageEnd;
        while (start >= floor + width && unit(start - width) != '\n' &&
               unit(start - width) != '\r')
            start -= width;
    }
}

std::string Converter::Name(const ClosedTag& tag, std::uint64_t start,
                            std::uint64_t messageEnd) const
{
    std::string name;
    const auto size = static_cast<std::size_t>(messageEnd - start);
    if (tag.utf16)
        name = Utf16LeText(Bytes(start), size);
    else
        name.assign(Bytes(start), size);
    if (tag.crlf()) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (name[i] != '\r' || i + 1 == name.size() || name[i + 1] != '\n')
                name[kept++] = name[i];
        name.resize(kept);
    }
    const std::size_t message = name.size();
    // Cuts the dot leader. For a name of nothing but dots, npos + 1 is 0 and the name becomes
    // empty.
    name.resize(name.find_last_not_of('.') + 1);
    // A message that filled its room may have been cut inside a character.
    if (name.size() == message)
        name = WithoutCutCharacter(std::move(name));
    return name;
}

void Converter::EmitUpTo(std::uint64_t limit)
{
    if (limit <= bytesStart_)
        return;
    const char* const from = Bytes(bytesStart_);
    const auto size = static_cast<std::size_t>(limit - bytesStart_);
    if (decoder_.Passes(from, size)) {
        for (std::size_t i = 0; i < size; ++i)
            OutputByte(from[i]);
    } else {
        decoded_.clear();
        decoder_.Decode(from, size, decoded_);
        for (const char byte : decoded_)
            OutputByte(byte);
    }
    // Noted before Drop, because IsLineStart cannot look below the new floor. A UTF-16LE line end
    // is 0A 00, so after a last byte of 0 the one before it decides.
    const unsigned char last = At(limit - 1);
    floorAtLineStart_ = last == '\n' || last == '\r' ||
                        (last == 0 && size >= 2 &&
                         (At(limit - 2) == '\n' || At(limit - 2) == '\r'));
    Drop(limit);
}

void Converter::Drop(std::uint64_t to)
{
    head_ += static_cast<std::size_t>(to - bytesStart_);
    bytesStart_ = to;
}

void Converter::OutputByte(char byte)
{
    if (byte == '\n') {
        EndOutputLine(true);
        return;
    }
    outputLine_ += byte;
    if (outputLine_.size() > kLineLimit)
        BoundOutputLine();
}

// Puts a marker with a running total in place of the middle. At 65537 bytes the first cut leaves
// out 65537 - 2 * 4096 = 57345; a later one also subtracts markerLength_, as the old marker lies
// in the removed middle and is not output.
void Converter::BoundOutputLine()
{
    // The end stays whole: a progress display's last state.
    cut_ += outputLine_.size() - kLineKept * 2 - markerLength_;
    const std::string tail = outputLine_.substr(outputLine_.size() - kLineKept);
    const std::string marker = "[" + std::to_string(cut_) + " bytes left out]";
    markerLength_ = marker.size();
    outputLine_.resize(kLineKept);
    outputLine_ += marker + tail;
}

// An output line as a terminal shows it: its parts between CRs without
// trailing blanks, empty parts left out. A line ended by its line end that
// holds nothing else ends the group.
void Converter::EndOutputLine(bool lineEnded)
{
    std::string line;
    std::size_t start = 0;
    // The <= gives the part after the last CR its turn. A line of just a CR has only empty parts,
    // so an empty line written as CR LF ends a group too.
    while (start <= outputLine_.size()) {
        std::size_t stop = outputLine_.find('\r', start);
        if (stop == std::string::npos)
            stop = outputLine_.size();
        std::size_t size = stop;
        while (size > start &&
               (outputLine_[size - 1] == ' ' || outputLine_[size - 1] == '\t'))
            --size;
        if (size > start) {
            if (!line.empty())
                line += '\r';
            line.append(outputLine_, start, size - start);
        }
        start = stop + 1;
    }
    outputLine_.clear();
    cut_ = markerLength_ = 0;
    if (!line.empty()) {
        OpenGroup();
        writer_->Output(line, groups_, emit_);
    } else if (lineEnded) {
        groupOpen_ = false;
        writer_->EndGroup(latest_, false, emit_);
        unpublished_ = true;
    }
}

// Counts a group when its first case or output arrives, so several empty lines in a row add no
// groups.
void Converter::OpenGroup()
{
    if (!groupOpen_)
        ++groups_;
    groupOpen_ = true;
}

void Converter::Decide(std::string name, bool passed, double seconds)
{
    OpenGroup();
    ++checks_;
    failures_ += passed ? 0 : 1;
    Case decided;
    decided.name = std::move(name);
    decided.outcome = passed ? Case::Outcome::Passed : Case::Outcome::Failed;
    decided.group = groups_;
    decided.seconds = seconds;
    // The writer reads the case before it may be moved into failed_, which stops at kFailedKept
    // while failures_ goes on counting.
    writer_->Decided(decided, emit_);
    if (!passed && failed_.size() < kFailedKept)
        failed_.push_back(std::move(decided));
    unpublished_ = true;
}

// Takes tags that no line end followed, then sends all that is left out as output. With
// pieceStart_ at the end, Settle finds no fresh line end and times these checks from lastLine_.
void Converter::EndPendingLine(double now)
{
    pieceStart_ = End();
    closed_.clear();
    tags_.Finish(closed_);
    for (const ClosedTag& tag : closed_)
        Settle(tag, now);
    EmitUpTo(End());
    bytes_.clear();
    head_ = 0;
    decoded_.clear();
    decoder_.Finish(decoded_);
    for (const char byte : decoded_)
        OutputByte(byte);
    EndOutputLine(false);
}

std::string Converter::Incomplete() const
{
    return "report incomplete: the run was still going on after " +
           std::to_string(checks_) + " checks";
}

// Head and tail both get the incomplete note, so a document left behind by a run that was killed
// can say so.
void Converter::Checkpoint(Publish when)
{
    if (!unpublished_ || !(when == Publish::Now || sink_->Due()))
        return;
    const std::string incomplete = Incomplete();
    sink_->Publish(writer_->Head(latest_, incomplete),
                   writer_->Tail(incomplete));
    unpublished_ = false;
}

// The pending line goes first, so the error follows what came before it. It counts in errors_, not
// in checks_ or failures_.
void Converter::AddError(const std::string& name, double now)
{
    latest_ = now;
    EndPendingLine(now);
    ++errors_;
    OpenGroup();
    Case error;
    error.name = name;
    error.outcome = Case::Outcome::Error;
    error.group = groups_;
    error.seconds = timing_.timed ? now - lastLine_ : -1;
    lastLine_ = now;
    writer_->Decided(error, emit_);
}

void Converter::EndInput(double now)
{
    latest_ = now;
    EndPendingLine(now);
}

// The rest of the input must reach the writer before the group ends, and the group's end must
// reach the sink before the tail.
bool Converter::Finish(double now, std::string* err)
{
    EndInput(now);
    writer_->EndGroup(now, true, emit_);
    return sink_->Finish(writer_->Head(now, ""), writer_->Tail(""), err);
}

} // namespace zupsysodt::report
