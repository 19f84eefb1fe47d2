#include "Conversion.h"

#include "Colour.h"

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

Converter::Converter(const ReportSettings& settings,
                     std::unique_ptr<ReportSink> sink)
    : writer_(MakeWriter(settings)), sink_(std::move(sink)),
      emit_([this](const std::string& text) { Append(text); }),
      timing_(settings.timing)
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
    EmitUpTo(open > kReach ? open - kReach : 0);
    if (std::memchr(data, '\n', size) != nullptr)
        lastLine_ = now;
    bytes_.erase(0, head_);
    head_ = 0;
}

bool Converter::IsLineStart(std::uint64_t position, bool utf16) const
{
    const unsigned width = utf16 ? 2 : 1;
    if (position < bytesStart_ + width)
        return floorAtLineStart_;
    const unsigned before = Unit(position - width, utf16);
    // A byte order mark starts a text.
    return before == '\n' || before == '\r' || (utf16 && before == 0xFEFF);
}

void Converter::Settle(const ClosedTag& tag, double now)
{
    std::uint64_t start = bytesStart_;
    std::uint64_t messageEnd = bytesStart_;
    // A tag inside another check's bytes, or the output's, has no name.
    if (tag.tagStart >= bytesStart_)
        Window(tag, start, messageEnd);
    if (timing_.timed) {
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
    if (tag.after > bytesStart_)
        Drop(tag.after);
    floorAtLineStart_ = true;
    // What follows is in the check's encoding, aligned as it was.
    decoder_.Restart(tag.utf16);
}

// The start of colour sequences right before the tag, which are not the
// library's.
std::uint64_t Converter::BeforeColour(const ClosedTag& tag) const
{
    const bool utf16 = tag.utf16;
    const unsigned width = utf16 ? 2 : 1;
    const std::uint64_t floor = bytesStart_;
    const auto unit = [&](std::uint64_t at) { return Unit(at, utf16); };
    std::uint64_t end = tag.tagStart;
    const std::size_t plain = std::strlen(kPlain);
    for (int sequences = 0; sequences < 4; ++sequences) {
        if (end < floor + 3 * width || unit(end - width) != 'm')
            break;
        // The plain sequence that ends the tool's colouring of a tag the
        // message quotes is the message's (Name takes the colouring out).
        if (!utf16 && end >= floor + plain &&
            std::memcmp(Bytes(end - plain), kPlain, plain) == 0 &&
            ToolColourEndingAt(end) == plain)
            break;
        std::uint64_t at = end - width;
        for (int units = 0; units < 16 && at >= floor + 2 * width; ++units) {
            const unsigned u = unit(at - width);
            if (u != ';' && (u < '0' || u > '9'))
                break;
            at -= width;
        }
        if (at < floor + 2 * width || unit(at - width) != '[' ||
            unit(at - 2 * width) != 0x1B)
            break;
        end = at - 2 * width;
    }
    return end;
}

// How many bytes of the tool's own colouring end at position (a byte log):
// the plain sequence after a coloured tag, or the colour before one.
std::size_t Converter::ToolColourEndingAt(std::uint64_t position) const
{
    const std::uint64_t floor = bytesStart_;
    const auto holds = [&](std::uint64_t at, const char* text) {
        const std::size_t size = std::strlen(text);
        return at >= floor && at + size <= End() &&
               std::memcmp(Bytes(at), text, size) == 0;
    };
    const std::size_t plain = std::strlen(kPlain);
    for (const TagColour& colour : kTagColours) {
        const std::size_t tag = std::strlen(colour.tag);
        const std::size_t lead = std::strlen(colour.colour);
        if (position >= floor + plain + tag + lead &&
            holds(position - plain, kPlain) &&
            holds(position - plain - tag, colour.tag) &&
            holds(position - plain - tag - lead, colour.colour))
            return plain;
        if (position >= floor + lead && holds(position - lead, colour.colour) &&
            holds(position, colour.tag) && holds(position + tag, kPlain))
            return lead;
    }
    return 0;
}

// Counts need of the library's bytes back from end, as units: a byte or a
// UTF-16 unit each, a CR LF pair one where newlines were written so, the
// tool's colouring of a tag none. Where it counted them all.
bool Converter::CountUnits(const ClosedTag& tag, std::uint64_t end,
                           std::size_t need, std::uint64_t& start) const
{
    const bool utf16 = tag.utf16;
    const unsigned width = utf16 ? 2 : 1;
    const std::uint64_t floor = bytesStart_;
    const bool crlf = tag.crlf();
    std::uint64_t at = end;
    std::size_t counted = 0;
    while (counted < need && at >= floor + width) {
        const std::size_t colour = utf16 ? 0 : ToolColourEndingAt(at);
        if (colour > 0) {
            at -= colour;
            continue;
        }
        const bool pair = crlf && at >= floor + 2 * width &&
                          Unit(at - width, utf16) == '\n' &&
                          Unit(at - 2 * width, utf16) == '\r';
        at -= pair ? 2 * width : width;
        ++counted;
    }
    start = at;
    return counted == need;
}

// Counts need of the library's bytes back from end, where a UTF-16 writer
// made a unit of each character: the library's bytes are the characters'
// in UTF-8. A U+FFFD right before the tag stands for a character the
// library cut, one to three of its bytes: the count that lands on a line
// start is taken. Where it counted them all.
bool Converter::CountCharacters(const ClosedTag& tag, std::uint64_t end,
                                std::size_t need, std::uint64_t& start) const
{
    const std::uint64_t floor = bytesStart_;
    const bool crlf = tag.crlf();
    const bool cut = end >= floor + 2 && Unit(end - 2, true) == 0xFFFD;
    for (std::size_t replaced = cut ? 1 : 3; replaced <= 3; ++replaced) {
        std::uint64_t at = end;
        std::size_t bytes = 0;
        while (bytes < need && at >= floor + 2) {
            const unsigned u = Unit(at - 2, true);
            if (crlf && at >= floor + 4 && u == '\n' &&
                Unit(at - 4, true) == '\r') {
                at -= 4;
                bytes += 1;
            } else if (u >= 0xDC00 && u <= 0xDFFF && at >= floor + 4 &&
                       Unit(at - 4, true) >= 0xD800 &&
                       Unit(at - 4, true) <= 0xDBFF) {
                at -= 4;
                bytes += 4;
            } else {
                bytes += cut && at == end ? replaced
                         : u < 0x80       ? 1
                         : u < 0x800      ? 2
                                          : 3;
                at -= 2;
            }
        }
        start = at;
        if (bytes == need && (replaced == 3 || IsLineStart(at, true)))
            return true;
        if (bytes > need && replaced == 3)
            return true;
    }
    return false;
}

namespace {

// The characters of code page 437's bytes 0x80 to 0xFF: the OEM code page
// of the console on most Western systems, through which Windows
// PowerShell 5.1's ">" decodes each byte of a program's output.
const unsigned short kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA,
    0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6,
    0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC,
    0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC,
    0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B,
    0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518,
    0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0,
};

// The byte a writer that made a unit of each byte made unit u of: Latin-1
// (a unit of the byte's own number) or code page 437; -1 for none.
int ByteOfUnit(unsigned u, bool cp437)
{
    if (u < 0x80)
        return static_cast<int>(u);
    if (!cp437)
        return u <= 0xFF ? static_cast<int>(u) : -1;
    for (int i = 0; i < 128; ++i)
        if (kCp437High[i] == u)
            return 0x80 + i;
    return -1;
}

// Whether bytes are UTF-8 text with characters beyond ASCII; the library
// may have cut the last character.
bool IsUtf8BeyondAscii(const std::string& bytes)
{
    bool beyondAscii = false;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = byte >= 0xC2 && byte < 0xE0   ? 2
                                   : byte >= 0xE0 && byte < 0xF0 ? 3
                                   : byte >= 0xF0 && byte < 0xF5 ? 4
                                                                 : 0;
        if (length == 0)
            return false;
        for (std::size_t i = 1; i < length && at + i < bytes.size(); ++i)
            if ((static_cast<unsigned char>(bytes[at + i]) & 0xC0) != 0x80)
                return false;
        beyondAscii = true;
        at += length;
    }
    return beyondAscii;
}

} // namespace

// Whether the units from start to end are the bytes of UTF-8 text with
// characters beyond ASCII, one unit a byte (as Latin-1 or code page 437
// makes them): a writer that made a unit of each byte.
bool Converter::UnitsAreUtf8Bytes(std::uint64_t start, std::uint64_t end) const
{
    for (const bool cp437 : {false, true}) {
        std::string bytes;
        bool all = true;
        for (std::uint64_t at = start; all && at + 2 <= end; at += 2) {
            const int byte = ByteOfUnit(Unit(at, true), cp437);
            all = byte >= 0;
            bytes += static_cast<char>(byte);
        }
        if (all && IsUtf8BeyondAscii(bytes))
            return true;
    }
    return false;
}

// Whether the units from start to end are line ends (or a byte order mark)
// alone.
bool Converter::OnlyLineEnds(std::uint64_t start, std::uint64_t end) const
{
    for (std::uint64_t at = start; at + 2 <= end; at += 2) {
        const unsigned u = Unit(at, true);
        if (u != '\n' && u != '\r' && u != 0xFEFF)
            return false;
    }
    return true;
}

// The start of the tag's own line, back from end.
std::uint64_t Converter::OwnLineStart(const ClosedTag& tag,
                                      std::uint64_t end) const
{
    const unsigned width = tag.utf16 ? 2 : 1;
    std::uint64_t at = end;
    while (at >= bytesStart_ + width && !IsLineStart(at, tag.utf16))
        at -= width;
    return at;
}

// Where the check's name starts and ends, at or after bytesStart.
void Converter::Window(const ClosedTag& tag, std::uint64_t& start,
                       std::uint64_t& messageEnd) const
{
    messageEnd = BeforeColour(tag);
    const std::size_t need = kWidth - std::strlen(tag.passed ? kOk : kFailed);
    bool full = CountUnits(tag, messageEnd, need, start);
    std::uint64_t characters = messageEnd;
    // Where a writer made a unit of each character, only characters find
    // the line's start: unless the units are plainly UTF-8's bytes, the
    // characters' count wins where it lands on a line start and the units'
    // does not, or reaches back over nothing but line ends (empty lines).
    if (tag.utf16 && CountCharacters(tag, messageEnd, need, characters) &&
        (!full ||
         (IsLineStart(characters, true) &&
          !UnitsAreUtf8Bytes(start, messageEnd) &&
          (!IsLineStart(start, true) || OnlyLineEnds(start, characters))))) {
        start = characters;
        full = true;
    }
    // Fewer than the library's width before it: the tag's own line.
    if (!full)
        start = OwnLineStart(tag, messageEnd);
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
    // The tool's colouring of a tag quoted in the message.
    for (const TagColour& colour : kTagColours) {
        const std::string coloured =
            std::string(colour.colour) + colour.tag + kPlain;
        for (std::size_t at; (at = name.find(coloured)) != std::string::npos;)
            name.replace(at, coloured.size(), colour.tag);
    }
    const std::size_t message = name.size();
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

void OutputLine::Bound()
{
    // The end stays whole: a progress display's last state.
    cut_ += text_.size() - kLineKept * 2 - markerLength_;
    const std::string tail = text_.substr(text_.size() - kLineKept);
    const std::string marker = "[" + std::to_string(cut_) + " bytes left out]";
    markerLength_ = marker.size();
    text_.resize(kLineKept);
    text_ += marker + tail;
}

std::string OutputLine::Take()
{
    std::string line;
    std::size_t start = 0;
    while (start <= text_.size()) {
        std::size_t stop = text_.find('\r', start);
        if (stop == std::string::npos)
            stop = text_.size();
        std::size_t size = stop;
        while (size > start &&
               (text_[size - 1] == ' ' || text_[size - 1] == '\t'))
            --size;
        if (size > start) {
            if (!line.empty())
                line += '\r';
            line.append(text_, start, size - start);
        }
        start = stop + 1;
    }
    text_.clear();
    cut_ = markerLength_ = 0;
    return line;
}

// A line ended by its line end that holds nothing else ends the group.
void Converter::EndOutputLine(bool lineEnded)
{
    const std::string line = outputLine_.Take();
    if (!line.empty()) {
        OpenGroup();
        lastLines_.Add(line);
        writer_->Output(line, groups_, emit_);
    } else if (lineEnded) {
        lastLines_.Clear(); // the group's, not the next case's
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
    Case decided;
    decided.name = std::move(name);
    decided.outcome = passed ? Case::Outcome::Passed : Case::Outcome::Failed;
    decided.group = groups_;
    decided.seconds = seconds;
    decided.reason = lastLines_.Reason();
    lastLines_.Clear();
    writer_->Decided(decided, emit_);
    if (!passed && failed_.size() < kFailedKept)
        failed_.push_back(std::move(decided));
    unpublished_ = true;
}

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

void Converter::Checkpoint(Publish when)
{
    // A report that lost part of itself is published no more.
    if (!unpublished_ || !(when == Publish::Now || sink_->Due()) ||
        !writer_->Good(nullptr))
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
    OpenGroup();
    Case error;
    error.name = name;
    error.outcome = Case::Outcome::Error;
    error.group = groups_;
    error.seconds = timing_.timed ? now - lastLine_ : -1;
    error.reason = lastLines_.Reason();
    lastLines_.Clear();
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
    if (!writer_->Good(err))
        return false;
    return sink_->Finish(writer_->Head(now, ""), writer_->Tail(""), err);
}

} // namespace zupsysodt::report
