#include "Conversion.h"

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace report_tool {

namespace {

constexpr std::size_t kWidth = zupsysodt_layout::kLineCharacters;
constexpr const char* kOk = zupsysodt_layout::kPassedTag;
constexpr const char* kFailed = zupsysodt_layout::kFailedTag;

std::string Attribute(const char* name, const std::string& value)
{
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
}

// Local time without a zone, as JUnit's timestamps are written.
std::string Timestamp(std::time_t when)
{
    std::tm parts{};
#if defined(_WIN32)
    localtime_s(&parts, &when);
#else
    localtime_r(&when, &parts);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// Text kept for later: beyond a little, in a temporary file (or in memory
// where none can be made), so that what a group holds costs no memory.
class SpooledText
{
  public:
    SpooledText() = default;
    ~SpooledText()
    {
        if (file != nullptr)
            std::fclose(file);
    }
    SpooledText(const SpooledText&) = delete;
    SpooledText& operator=(const SpooledText&) = delete;

    void Add(const std::string& text)
    {
        memory += text;
        if (memory.size() < kInMemory)
            return;
        if (!triedFile) {
            triedFile = true;
            file = TemporaryFile(".");
        }
        if (file != nullptr && std::fwrite(memory.data(), 1, memory.size(),
                                           file) == memory.size()) {
            size += memory.size();
            memory.clear();
        }
    }
    bool Empty() const { return size == 0 && memory.empty(); }
    // Hands the text to emit in pieces, and forgets it.
    void MoveTo(const ReportWriter::Emit& emit)
    {
        if (file != nullptr && size > 0) {
            std::fflush(file);
            std::rewind(file);
            std::string piece(1 << 16, '\0');
            for (std::size_t left = size; left > 0;) {
                const std::size_t want =
                    left < piece.size() ? left : piece.size();
                const std::size_t got = std::fread(&piece[0], 1, want, file);
                if (got == 0)
                    break;
                emit(piece.substr(0, got));
                left -= got;
            }
            std::rewind(file);
            size = 0;
        }
        if (!memory.empty())
            emit(memory);
        memory.clear();
    }

  private:
    // Held in memory up to this many bytes.
    static constexpr std::size_t kInMemory = 1 << 16;

    std::FILE* file = nullptr;
    bool triedFile = false;
    std::size_t size = 0;
    std::string memory;
};

// A group becomes a <testsuite> whose counts open it: its cases are spooled
// as they come and written behind those counts when it ends.
class JunitWriter : public ReportWriter
{
  public:
    JunitWriter(std::string suiteName, Timing runTiming)
        : suite(std::move(suiteName)), timing(runTiming)
    {
    }

    void Output(const std::string& line, const Emit&) override
    {
        Open();
        if (!haveCase) {
            groupOutput.Add(XmlEscape(line) + "\n");
            return;
        }
        if (!caseHasOutput) {
            cases.Add(caseHead + ">\n" + caseResult + "      <system-out>");
            caseHasOutput = true;
        }
        cases.Add(XmlEscape(line) + "\n");
    }

    void Decided(const Case& decided, const Emit&) override
    {
        Open();
        CloseCase();
        ++here.tests;
        here.failures += decided.outcome == Case::Outcome::Failed ? 1 : 0;
        here.errors += decided.outcome == Case::Outcome::Error ? 1 : 0;
        caseHead = "    <testcase" + Attribute("name", decided.name) +
                   Attribute("classname", GroupName());
        if (decided.seconds >= 0)
            caseHead += " time=\"" + Seconds(decided.seconds) + "\"";
        caseResult.clear();
        if (decided.outcome == Case::Outcome::Failed)
            caseResult =
                "      <failure" + Attribute("message", decided.name) + "/>\n";
        else if (decided.outcome == Case::Outcome::Error)
            caseResult =
                "      <error" + Attribute("message", decided.name) + "/>\n";
        haveCase = true;
        caseHasOutput = false;
    }

    void EndGroup(double now, bool last, const Emit& emit) override
    {
        // An empty report still holds one suite.
        if (!open && groups == 0 && last)
            Open();
        if (!open)
            return;
        CloseCase();
        const std::string name = GroupName();
        ++groups;
        std::string head = "  <testsuite" + Attribute("name", name) +
                           " tests=\"" + std::to_string(here.tests) +
                           "\" failures=\"" + std::to_string(here.failures) +
                           "\" errors=\"" + std::to_string(here.errors) + "\"";
        if (timing.timed)
            head +=
                " time=\"" + Seconds(now - started) + "\" timestamp=\"" +
                Timestamp(timing.started + static_cast<std::time_t>(started)) +
                "\"";
        emit(head + ">\n");
        cases.MoveTo(emit);
        if (!groupOutput.Empty()) {
            emit("    <system-out>");
            groupOutput.MoveTo(emit);
            emit("</system-out>\n");
        }
        emit("  </testsuite>\n");
        written.tests += here.tests;
        written.failures += here.failures;
        written.errors += here.errors;
        here = Totals();
        lastEnd = now;
        open = false;
    }

    std::string Head(double now, const std::string& incomplete) const override
    {
        const long extra = incomplete.empty() ? 0 : 1;
        std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<testsuites" +
                           Attribute("name", suite) + " tests=\"" +
                           std::to_string(written.tests + extra) +
                           "\" failures=\"" + std::to_string(written.failures) +
                           "\" errors=\"" +
                           std::to_string(written.errors + extra) + "\"";
        if (timing.timed)
            head += " time=\"" + Seconds(now) + "\"";
        return head + ">\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        std::string tail;
        if (!incomplete.empty()) {
            const std::string name = suite + ".incomplete";
            tail = "  <testsuite" + Attribute("name", name) +
                   " tests=\"1\" failures=\"0\" errors=\"1\">\n"
                   "    <testcase" +
                   Attribute("name", incomplete) +
                   Attribute("classname", name) + ">\n      <error" +
                   Attribute("message", incomplete) +
                   "/>\n    </testcase>\n  </testsuite>\n";
        }
        return tail + "</testsuites>\n";
    }

  private:
    struct Totals
    {
        long tests = 0;
        long failures = 0;
        long errors = 0;
    };

    void Open()
    {
        if (open)
            return;
        open = true;
        started = lastEnd;
    }

    // The name of the group being written.
    std::string GroupName() const
    {
        return suite + "." + std::to_string(open ? groups + 1 : groups);
    }

    void CloseCase()
    {
        if (!haveCase)
            return;
        if (caseHasOutput)
            cases.Add("</system-out>\n    </testcase>\n");
        else if (caseResult.empty())
            cases.Add(caseHead + "/>\n");
        else
            cases.Add(caseHead + ">\n" + caseResult + "    </testcase>\n");
        haveCase = false;
    }

    std::string suite;
    Timing timing;
    bool open = false;
    long groups = 0;
    double started = 0;      // when the open group started
    double lastEnd = 0;      // when the last written group ended
    Totals here;             // of the open group
    Totals written;          // what the body holds
    SpooledText cases;       // of the open group, but its last case
    SpooledText groupOutput; // output before its first case
    bool haveCase = false;   // the last case is still open
    bool caseHasOutput = false;
    std::string caseHead;   // its start tag without ">"
    std::string caseResult; // its failure or error element
};

class TapWriter : public ReportWriter
{
  public:
    TapWriter(int tapVersion, std::string suiteName)
        : version(tapVersion), suite(std::move(suiteName))
    {
    }

    void Output(const std::string& line, const Emit& emit) override
    {
        emit(Open() + "# " + TapText(line, TapField::Comment) + "\n");
    }

    void Decided(const Case& decided, const Emit& emit) override
    {
        std::string point = Open();
        ++number;
        point += decided.outcome == Case::Outcome::Passed ? "ok " : "not ok ";
        point += std::to_string(number);
        if (!decided.name.empty())
            point += " - " + TapText(decided.name, TapField::Name);
        emit(point + "\n");
    }

    void EndGroup(double, bool, const Emit&) override { open = false; }

    std::string Head(double, const std::string&) const override
    {
        return "TAP version " + std::to_string(version) + "\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        if (incomplete.empty())
            return "1.." + std::to_string(number) + "\n";
        return "not ok " + std::to_string(number + 1) + " - " +
               TapText(incomplete, TapField::Name) + "\n1.." +
               std::to_string(number + 1) + "\n";
    }

  private:
    // A group after the first is marked by a comment of its name.
    std::string Open()
    {
        if (open)
            return "";
        open = true;
        if (++groups == 1)
            return "";
        return "# " + TapText(suite, TapField::Comment) + "." +
               std::to_string(groups) + "\n";
    }

    int version;
    std::string suite;
    bool open = false;
    long groups = 0;
    long number = 0;
};

std::unique_ptr<ReportWriter>
MakeWriter(Format format, const std::string& suite, Timing timing)
{
    if (format == Format::Tap13)
        return std::make_unique<TapWriter>(13, suite);
    if (format == Format::Tap14)
        return std::make_unique<TapWriter>(14, suite);
    return std::make_unique<JunitWriter>(suite, timing);
}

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

} // namespace report_tool
