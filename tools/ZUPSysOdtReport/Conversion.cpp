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
                     std::unique_ptr<ReportSink> reportSink, Timing runTiming)
    : writer(MakeWriter(format, suite, runTiming)), sink(std::move(reportSink)),
      emit([this](const std::string& text) { Append(text); }), timing(runTiming)
{
    sink->Begin(writer->Head(0, ""));
    unpublished = true; // the report that says the run has begun
}

Converter::~Converter() = default;

void Converter::Append(const std::string& text)
{
    if (!text.empty())
        sink->Append(text);
}

void Converter::Feed(const char* data, std::size_t size, double now)
{
    latest = now;
    if (decoder.Passes(data, size)) {
        Split(data, size, now, false);
    } else {
        decoded.clear();
        decoder.Decode(data, size, decoded);
        Split(decoded.data(), decoded.size(), now, false);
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
        bytes.append(data, size);
    const std::uint64_t end = bytesStart + (bytes.size() - head);
    while (scanned < end) {
        const char* from = bytes.data() + head + (scanned - bytesStart);
        const char* stop = from;
        const char* const limit = bytes.data() + bytes.size();
        while (stop < limit && *stop != '\n' && *stop != '\r')
            ++stop;
        scanned += static_cast<std::uint64_t>(stop - from);
        if (stop == limit)
            break;
        const std::uint64_t lineEnd = scanned;
        // A line ends with LF, CR LF or a CR alone.
        if (*stop == '\r' && stop + 1 == limit && !last)
            break;
        scanned += *stop == '\r' && stop + 1 < limit && stop[1] == '\n' ? 2 : 1;
        AtLineEnd(lineEnd, scanned, now);
    }
    if (last) {
        AtLineEnd(end, end, now);
        if (havePending) {
            Settle(pending);
            havePending = false;
        }
        EmitUpTo(end);
    } else {
        // No result to come can reach further back than this.
        constexpr std::uint64_t kReach = 2 * kWidth + 64;
        if (havePending &&
            (scanned >= pending.end + kReach || !CanBeBeaten(pending))) {
            Settle(pending);
            havePending = false;
        }
        EmitUpTo(scanned > kReach ? scanned - kReach : 0);
    }
    bytes.erase(0, head);
    head = 0;
}

bool Converter::IsLineStart(std::uint64_t position) const
{
    if (position == bytesStart)
        return floorAtLineStart;
    const char before = At(position - 1);
    return before == '\n' || before == '\r';
}

// lineEnd is where the line end starts (or the log's end), after where the
// next line starts.
void Converter::AtLineEnd(std::uint64_t lineEnd, std::uint64_t after,
                          double now)
{
    const double seconds = timing.timed ? now - lastLine : -1;
    lastLine = now;
    const bool crlf = after == lineEnd + 2;
    // Blanks between a tag and its line end are forgiven.
    constexpr std::size_t kBlanks = 64;
    std::uint64_t tagEnd = lineEnd;
    while (tagEnd > bytesStart && lineEnd - tagEnd < kBlanks &&
           (At(tagEnd - 1) == ' ' || At(tagEnd - 1) == '\t'))
        --tagEnd;
    const auto endsWith = [&](const char* tag) {
        const std::size_t length = std::strlen(tag);
        return tagEnd - bytesStart >= length &&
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
            tagEnd - bytesStart < kWidth ? tagEnd - bytesStart : kWidth);
        start -= counted;
    }
    while (counted < kWidth && start > bytesStart) {
        if (start - bytesStart >= 2 && At(start - 1) == '\n' &&
            At(start - 2) == '\r')
            start -= 2;
        else
            start -= 1;
        ++counted;
    }
    if (decoder.IsUtf16()) {
        // Its writer may have made a UTF-16 unit of each byte the library
        // wrote (the "C" locale, an OEM code page): counted in units. Where
        // only bytes find the line's start, it made one of each character.
        std::uint64_t unitStart = tagEnd;
        std::size_t units = 0;
        while (units < kWidth && unitStart > bytesStart) {
            std::uint64_t step = unitStart - 1;
            while (step > bytesStart &&
                   (static_cast<unsigned char>(At(step)) & 0xC0) == 0x80)
                --step;
            const auto lead = static_cast<unsigned char>(At(step));
            if (crlf && lead == '\n' && step > bytesStart &&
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
    } else if (!ShortenTo(candidate, bytesStart)) {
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
    if (!havePending) {
        pending = candidate;
        havePending = true;
        return;
    }
    if (candidate.start >= pending.end) {
        Settle(pending);
        pending = candidate;
        return;
    }
    if (Beats(candidate, pending)) {
        pending = candidate;
        return;
    }
    // The pending result stays; the other may be one of its own line.
    const Candidate winner = pending;
    havePending = false;
    Settle(winner);
    if (ShortenTo(candidate, winner.end)) {
        pending = candidate;
        havePending = true;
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
    floorAtLineStart = true;
}

void Converter::EmitUpTo(std::uint64_t limit)
{
    if (havePending && limit > pending.start)
        limit = pending.start;
    if (limit <= bytesStart)
        return;
    const char* const from = Bytes(bytesStart);
    const auto size = static_cast<std::size_t>(limit - bytesStart);
    for (std::size_t i = 0; i < size; ++i)
        OutputByte(from[i]);
    const bool lineStart = IsLineStart(limit);
    Drop(limit);
    floorAtLineStart = lineStart;
}

void Converter::Drop(std::uint64_t to)
{
    head += static_cast<std::size_t>(to - bytesStart);
    bytesStart = to;
}

void Converter::OutputByte(char byte)
{
    if (byte == '\n') {
        EndOutputLine(true);
        return;
    }
    outputLine += byte;
    if (outputLine.size() > kLineLimit)
        BoundOutputLine();
}

void Converter::BoundOutputLine()
{
    // The end stays whole: a progress display's last state.
    cut += outputLine.size() - kLineKept * 2 - markerLength;
    const std::string tail = outputLine.substr(outputLine.size() - kLineKept);
    const std::string marker = "[" + std::to_string(cut) + " bytes left out]";
    markerLength = marker.size();
    outputLine.resize(kLineKept);
    outputLine += marker + tail;
}

// An output line as a terminal shows it: its parts between CRs without
// trailing blanks, empty parts left out. A line ended by its line end that
// holds nothing else ends the group.
void Converter::EndOutputLine(bool lineEnded)
{
    std::string line;
    std::size_t start = 0;
    while (start <= outputLine.size()) {
        std::size_t stop = outputLine.find('\r', start);
        if (stop == std::string::npos)
            stop = outputLine.size();
        std::size_t size = stop;
        while (size > start &&
               (outputLine[size - 1] == ' ' || outputLine[size - 1] == '\t'))
            --size;
        if (size > start) {
            if (!line.empty())
                line += '\r';
            line.append(outputLine, start, size - start);
        }
        start = stop + 1;
    }
    outputLine.clear();
    cut = markerLength = 0;
    if (!line.empty()) {
        OpenGroup();
        writer->Output(line, emit);
    } else if (lineEnded) {
        groupOpen = false;
        writer->EndGroup(latest, false, emit);
        unpublished = true;
    }
}

void Converter::OpenGroup()
{
    if (!groupOpen)
        ++groups;
    groupOpen = true;
}

void Converter::Decide(std::string name, bool passed, double seconds)
{
    OpenGroup();
    ++checks;
    failures += passed ? 0 : 1;
    if (!passed && failed.size() < kFailedKept)
        failed.push_back({groups, name});
    Case decided;
    decided.name = std::move(name);
    decided.outcome = passed ? Case::Outcome::Passed : Case::Outcome::Failed;
    decided.seconds = seconds;
    writer->Decided(decided, emit);
    unpublished = true;
}

void Converter::EndPendingLine(double now)
{
    decoded.clear();
    decoder.Finish(decoded);
    Split(decoded.data(), decoded.size(), now, true);
    EndOutputLine(false);
}

std::string Converter::Incomplete() const
{
    return "report incomplete: the run was still going on after " +
           std::to_string(checks) + " checks";
}

void Converter::Checkpoint(Publish when)
{
    if (!unpublished || !(when == Publish::Now || sink->Due()))
        return;
    const std::string incomplete = Incomplete();
    sink->Publish(writer->Head(latest, incomplete), writer->Tail(incomplete));
    unpublished = false;
}

void Converter::AddError(const std::string& name, double now)
{
    latest = now;
    EndPendingLine(now);
    ++errors;
    OpenGroup();
    Case error;
    error.name = name;
    error.outcome = Case::Outcome::Error;
    error.seconds = timing.timed ? now - lastLine : -1;
    lastLine = now;
    writer->Decided(error, emit);
}

void Converter::EndInput(double now)
{
    latest = now;
    EndPendingLine(now);
}

bool Converter::Finish(double now)
{
    EndInput(now);
    writer->EndGroup(now, true, emit);
    return sink->Finish(writer->Head(now, ""), writer->Tail(""));
}

} // namespace zupsysodt::report
