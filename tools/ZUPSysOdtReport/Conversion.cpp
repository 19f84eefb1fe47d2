#include "Conversion.h"
#include "Writers.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace zupsysodt::report {

namespace {

constexpr std::size_t kWidth = zupsysodt::layout::kLineCharacters;
constexpr const char* kOk = zupsysodt::layout::kPassedTag;
constexpr const char* kFailed = zupsysodt::layout::kFailedTag;

} // namespace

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
    if (decoder_.Passes(data, size)) {
        Split(data, size, now, false);
    } else {
        decoded_.clear();
        decoder_.Decode(data, size, decoded_);
        Split(decoded_.data(), decoded_.size(), now, false);
    }
    Checkpoint();
}

void Converter::Split(const char* data, std::size_t size, double now, bool last)
{
    // In pieces, so that the bytes held stay few whatever a read brings.
    constexpr std::size_t kPiece = 4096;
    while (size > kPiece) {
        Split(data, kPiece, now, false);
        data += kPiece;
        size -= kPiece;
    }
    if (size > 0)
        bytes_.append(data, size);
    const std::uint64_t end = bytesStart_ + (bytes_.size() - head_);
    while (scanned_ < end) {
        const char* from = bytes_.data() + head_ + (scanned_ - bytesStart_);
        const char* stop = from;
        const char* const limit = bytes_.data() + bytes_.size();
        while (stop < limit && *stop != '\n' && *stop != '\r')
            ++stop;
        scanned_ += static_cast<std::uint64_t>(stop - from);
        if (stop == limit)
            break;
        const std::uint64_t lineEnd = scanned_;
        // A line ends with LF, CR LF or a CR alone.
        if (*stop == '\r' && stop + 1 == limit && !last)
            break;
        scanned_ +=
            *stop == '\r' && stop + 1 < limit && stop[1] == '\n' ? 2 : 1;
        AtLineEnd(lineEnd, scanned_, now);
    }
    if (last) {
        AtLineEnd(end, end, now);
        if (havePending_) {
            Settle(pending_);
            havePending_ = false;
        }
        EmitUpTo(end);
    } else {
        // No result to come can reach further back than this.
        constexpr std::uint64_t kReach = 2 * kWidth + 64;
        if (havePending_ &&
            (scanned_ >= pending_.end + kReach || !CanBeBeaten(pending_))) {
            Settle(pending_);
            havePending_ = false;
        }
        EmitUpTo(scanned_ > kReach ? scanned_ - kReach : 0);
    }
    bytes_.erase(0, head_);
    head_ = 0;
}

bool Converter::IsLineStart(std::uint64_t position) const
{
    if (position == bytesStart_)
        return floorAtLineStart_;
    const char before = At(position - 1);
    return before == '\n' || before == '\r';
}

// lineEnd is where the line end starts (or the log's end), after where the
// next line starts.
void Converter::AtLineEnd(std::uint64_t lineEnd, std::uint64_t after,
                          double now)
{
    const double seconds = timing_.timed ? now - lastLine_ : -1;
    lastLine_ = now;
    const bool crlf = after == lineEnd + 2;
    // Blanks between a tag and its line end are forgiven.
    constexpr std::size_t kBlanks = 64;
    std::uint64_t tagEnd = lineEnd;
    while (tagEnd > bytesStart_ && lineEnd - tagEnd < kBlanks &&
           (At(tagEnd - 1) == ' ' || At(tagEnd - 1) == '\t'))
        --tagEnd;
    const auto endsWith = [&](const char* tag) {
        const std::size_t length = std::strlen(tag);
        return tagEnd - bytesStart_ >= length &&
               std::memcmp(Bytes(tagEnd - length), tag, length) == 0;
    };
    Candidate candidate;
    candidate.passed = endsWith(kOk);
    if (!candidate.passed && !endsWith(kFailed))
        return;
    candidate.tagEnd = tagEnd;
    candidate.end = after;
    candidate.crlf = crlf;
    candidate.seconds = seconds;
    std::uint64_t start = tagEnd;
    std::size_t counted = 0;
    if (!crlf) {
        counted = static_cast<std::size_t>(
            tagEnd - bytesStart_ < kWidth ? tagEnd - bytesStart_ : kWidth);
        start -= counted;
    }
    while (counted < kWidth && start > bytesStart_) {
        if (start - bytesStart_ >= 2 && At(start - 1) == '\n' &&
            At(start - 2) == '\r')
            start -= 2;
        else
            start -= 1;
        ++counted;
    }
    if (decoder_.IsUtf16()) {
        // Its writer may have made a UTF-16 unit of each byte the library
        // wrote (the "C" locale, an OEM code page): counted in units. Where
        // only bytes find the line's start, it made one of each character.
        std::uint64_t unitStart = tagEnd;
        std::size_t units = 0;
        while (units < kWidth && unitStart > bytesStart_) {
            std::uint64_t step = unitStart - 1;
            while (step > bytesStart_ &&
                   (static_cast<unsigned char>(At(step)) & 0xC0) == 0x80)
                --step;
            const auto lead = static_cast<unsigned char>(At(step));
            if (crlf && lead == '\n' && step > bytesStart_ &&
                At(step - 1) == '\r')
                --step;
            units += lead >= 0xF0 ? 2 : 1;
            unitStart = step;
        }
        const bool bytesFindStart = counted == kWidth && IsLineStart(start);
        if (units >= kWidth && (!bytesFindStart || IsLineStart(unitStart))) {
            start = unitStart;
            counted = kWidth;
        }
    }
    if (counted == kWidth) {
        candidate.whole = true;
        candidate.start = start;
        candidate.atLineStart = IsLineStart(start);
    } else if (!ShortenTo(candidate, bytesStart_)) {
        return;
    }
    Offer(candidate);
}

// Makes the candidate the result of its own line, which must start at or
// after floor and end in the dot leader and the tag.
bool Converter::ShortenTo(Candidate& candidate, std::uint64_t floor) const
{
    const std::size_t tagLength = std::strlen(candidate.passed ? kOk : kFailed);
    const std::uint64_t tagStart = candidate.tagEnd - tagLength;
    if (tagStart <= floor || At(tagStart - 1) != '.')
        return false;
    std::uint64_t start = tagStart;
    while (start > floor && !IsLineStart(start))
        --start;
    if (!IsLineStart(start))
        return false;
    candidate.whole = false;
    candidate.start = start;
    candidate.atLineStart = true;
    return true;
}

// Whether a wins over b, whose bytes it overlaps: the one that starts at a
// line start; of two, the library's whole line over a short one (which
// then lies inside its message); else the failure.
bool Converter::Beats(const Candidate& a, const Candidate& b) const
{
    if (a.atLineStart != b.atLineStart)
        return a.atLineStart;
    if (a.atLineStart && a.whole != b.whole)
        return a.whole;
    return !a.passed && b.passed;
}

// Whether a result still to come could overlap and beat the candidate: one
// that starts at a line start inside it (there must be a line end in its
// message); for a short one, a whole line; for one that passed but does not
// start at a line start, any failure.
bool Converter::CanBeBeaten(const Candidate& candidate) const
{
    if (!candidate.whole || (candidate.passed && !candidate.atLineStart))
        return true;
    const char* const from = Bytes(candidate.start);
    const auto size =
        static_cast<std::size_t>(candidate.tagEnd - candidate.start);
    return std::memchr(from, '\n', size) != nullptr ||
           std::memchr(from, '\r', size) != nullptr;
}

void Converter::Offer(Candidate candidate)
{
    if (!havePending_) {
        pending_ = candidate;
        havePending_ = true;
        return;
    }
    if (candidate.start >= pending_.end) {
        Settle(pending_);
        pending_ = candidate;
        return;
    }
    if (Beats(candidate, pending_)) {
        pending_ = candidate;
        return;
    }
    // The pending result stays; the other may be one of its own line.
    const Candidate winner = pending_;
    havePending_ = false;
    Settle(winner);
    if (ShortenTo(candidate, winner.end)) {
        pending_ = candidate;
        havePending_ = true;
    }
}

void Converter::Settle(const Candidate& candidate)
{
    EmitUpTo(candidate.start);
    EndOutputLine(false);
    const std::size_t tagLength = std::strlen(candidate.passed ? kOk : kFailed);
    std::string name(Bytes(candidate.start),
                     static_cast<std::size_t>(candidate.tagEnd - tagLength -
                                              candidate.start));
    if (candidate.crlf) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (name[i] != '\r' || i + 1 == name.size() || name[i + 1] != '\n')
                name[kept++] = name[i];
        name.resize(kept);
    }
    const std::size_t message = name.size();
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    // A message that filled its room may have been cut inside a character.
    if (name.size() == message)
        name = WithoutCutCharacter(std::move(name));
    Decide(std::move(name), candidate.passed, candidate.seconds);
    Drop(candidate.end);
    floorAtLineStart_ = true;
}

void Converter::EmitUpTo(std::uint64_t limit)
{
    if (havePending_ && limit > pending_.start)
        limit = pending_.start;
    if (limit <= bytesStart_)
        return;
    const char* const from = Bytes(bytesStart_);
    const auto size = static_cast<std::size_t>(limit - bytesStart_);
    for (std::size_t i = 0; i < size; ++i)
        OutputByte(from[i]);
    const bool lineStart = IsLineStart(limit);
    Drop(limit);
    floorAtLineStart_ = lineStart;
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
        writer_->Output(line, emit_);
    } else if (lineEnded) {
        groupOpen_ = false;
        writer_->EndGroup(latest_, false, emit_);
        unpublished_ = true;
    }
}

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
    if (!passed && failed_.size() < kFailedKept)
        failed_.push_back({groups_, name});
    Case decided;
    decided.name = std::move(name);
    decided.outcome = passed ? Case::Outcome::Passed : Case::Outcome::Failed;
    decided.seconds = seconds;
    writer_->Decided(decided, emit_);
    unpublished_ = true;
}

void Converter::EndPendingLine(double now)
{
    decoded_.clear();
    decoder_.Finish(decoded_);
    Split(decoded_.data(), decoded_.size(), now, true);
    EndOutputLine(false);
}

std::string Converter::Incomplete() const
{
    return "report incomplete: the run was still going on after " +
           std::to_string(checks_) + " checks";
}

void Converter::Checkpoint(Publish when)
{
    if (!unpublished_ || !(when == Publish::Now || sink_->Due()))
        return;
    const std::string incomplete = Incomplete();
    sink_->Publish(writer_->Head(latest_, incomplete),
                   writer_->Tail(incomplete));
    unpublished_ = false;
}

void Converter::AddError(const std::string& name, double now)
{
    latest_ = now;
    EndPendingLine(now);
    ++errors_;
    OpenGroup();
    Case error;
    error.name = name;
    error.outcome = Case::Outcome::Error;
    error.seconds = timing_.timed ? now - lastLine_ : -1;
    lastLine_ = now;
    writer_->Decided(error, emit_);
}

void Converter::EndInput(double now)
{
    latest_ = now;
    EndPendingLine(now);
}

bool Converter::Finish(double now, std::string* err)
{
    EndInput(now);
    writer_->EndGroup(now, true, emit_);
    return sink_->Finish(writer_->Head(now, ""), writer_->Tail(""), err);
}

} // namespace zupsysodt::report
