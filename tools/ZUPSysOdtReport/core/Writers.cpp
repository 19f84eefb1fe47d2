// The report formats: JUnit XML and TAP, written as cases are decided.
#include "Writers.h"

#include "Error.h"
#include "Text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

namespace zupsysodt::report {

namespace {

std::string Seconds(double seconds)
{
    return FixedSeconds(seconds, 3);
}

// An element's start tag, an attribute a call; the text of its values is
// escaped. It ends as an empty element, or open with its content to come
// on the lines below or right behind it.
class Tag
{
  public:
    Tag(int indent, const char* name)
        : text_(std::string(static_cast<std::size_t>(indent), ' ') + "<" + name)
    {
    }
    Tag& Attribute(const char* name, const std::string& value)
    {
        text_ += std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
        return *this;
    }
    Tag& Attribute(const char* name, long value)
    {
        return Attribute(name, std::to_string(value));
    }
    std::string Empty() const { return text_ + "/>\n"; }
    std::string Open() const { return text_ + ">\n"; }
    std::string OpenForText() const { return text_ + ">"; }

  private:
    std::string text_;
};

struct Totals
{
    long tests = 0;
    long failures = 0;
    long errors = 0;
};

Tag SuiteTag(const std::string& name, const Totals& totals)
{
    Tag tag(2, "testsuite");
    tag.Attribute("name", name)
        .Attribute("tests", totals.tests)
        .Attribute("failures", totals.failures)
        .Attribute("errors", totals.errors);
    return tag;
}

Tag CaseTag(const std::string& name, const std::string& classname)
{
    Tag tag(4, "testcase");
    tag.Attribute("name", name).Attribute("classname", classname);
    return tag;
}

// The element that says how a case went wrong, its body (escaped) the
// output before it where there was some; none for a passed one.
std::string Result(Case::Outcome outcome, const std::string& message,
                   const std::string& body = std::string())
{
    if (outcome == Case::Outcome::Passed)
        return std::string();
    const char* name = outcome == Case::Outcome::Failed ? "failure" : "error";
    Tag tag(6, name);
    tag.Attribute("message", message);
    if (body.empty())
        return tag.Empty();
    return tag.OpenForText() + body + "</" + name + ">\n";
}

// The last lines of a case's output, up to kOutputTail bytes, for what a
// failure says; the lines before them go to leftOut, where given.
constexpr std::size_t kOutputTail = 64 * 1024;

class OutputTail
{
  public:
    using LeftOut = std::function<void(const std::string&)>;

    void Add(const std::string& line, const LeftOut& leftOut = nullptr)
    {
        lines_.push_back(line);
        size_ += line.size() + 1;
        while (size_ > kOutputTail && lines_.size() > 1) {
            const std::size_t first = lines_.front().size() + 1;
            size_ -= first;
            cut_ += first;
            if (leftOut)
                leftOut(lines_.front());
            lines_.pop_front();
        }
    }
    bool Empty() const { return lines_.empty(); }
    // The lines, each escaped and ending in a newline; first, where some
    // were cut, how many bytes and where they are.
    std::string Text(std::string (*escape)(const std::string&),
                     const char* where) const
    {
        std::string text;
        if (cut_ > 0)
            text = escape("[" + std::to_string(cut_) +
                          " bytes of output before these " + where + "]") +
                   "\n";
        for (const std::string& line : lines_)
            text += escape(line) + "\n";
        return text;
    }
    const std::deque<std::string>& Lines() const { return lines_; }
    std::size_t Cut() const { return cut_; }
    void Clear()
    {
        lines_.clear();
        size_ = cut_ = 0;
    }

  private:
    std::deque<std::string> lines_;
    std::size_t size_ = 0;
    std::size_t cut_ = 0; // bytes left out
};

// Local time without a zone, as JUnit's timestamps are written (UTC where
// the system gives no local time).
std::string Timestamp(std::time_t when, const ReportSystem& system)
{
    const std::tm parts =
        system.localTime ? system.localTime(when) : *std::gmtime(&when);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

// Text kept for later: beyond a little, in a temporary file (or in memory
// where none can be made), so that what a group holds costs no memory.
// Every write, flush and read of the file is checked: once one fails (a
// full disk), the text is lost, and Good says so, never a text with parts
// missing or twice.
class SpooledText
{
  public:
    explicit SpooledText(const ReportSystem& system) : system_(system) {}
    ~SpooledText()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    SpooledText(const SpooledText&) = delete;
    SpooledText& operator=(const SpooledText&) = delete;

    void Add(const std::string& text)
    {
        if (error_ != 0)
            return;
        memory_ += text;
        if (memory_.size() < kInMemory)
            return;
        if (!triedFile_) {
            triedFile_ = true;
            file_ = system_.temporaryFile ? system_.temporaryFile() : nullptr;
        }
        if (file_ == nullptr)
            return;
        if (std::fwrite(memory_.data(), 1, memory_.size(), file_) !=
            memory_.size())
            return Fail();
        size_ += memory_.size();
        memory_.clear();
    }
    bool Empty() const { return size_ == 0 && memory_.empty(); }
    // Hands the text to emit in pieces, and forgets it.
    void MoveTo(const ReportWriter::Emit& emit)
    {
        if (error_ != 0)
            return;
        if (file_ != nullptr && size_ > 0) {
            if (std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)
                return Fail();
            std::string piece(1 << 16, '\0');
            for (std::size_t left = size_; left > 0;) {
                const std::size_t want =
                    left < piece.size() ? left : piece.size();
                const std::size_t got = std::fread(&piece[0], 1, want, file_);
                if (got != want)
                    return Fail(std::ferror(file_) != 0 ? errno : EIO);
                emit(piece.substr(0, got));
                left -= got;
            }
            if (std::fseek(file_, 0, SEEK_SET) != 0)
                return Fail();
            size_ = 0;
        }
        if (!memory_.empty())
            emit(memory_);
        memory_.clear();
    }
    // The error of the write, flush or read that failed, or 0.
    int Error() const { return error_; }

  private:
    // Held in memory up to this many bytes.
    static constexpr std::size_t kInMemory = 1 << 16;

    void Fail(int error = errno)
    {
        error_ = error != 0 ? error : EIO;
        memory_.clear();
        memory_.shrink_to_fit();
    }

    const ReportSystem& system_;
    std::FILE* file_ = nullptr;
    bool triedFile_ = false;
    std::size_t size_ = 0;
    std::string memory_;
    int error_ = 0;
};

// A group becomes a <testsuite> whose counts open it: its cases are spooled
// as they come and written behind those counts when it ends. The output
// before a case is its own, each line shown once: a passed case's
// <system-out>; a failure's or an error's body (its last kOutputTail
// bytes), with what the body leaves out in its <system-out>. Output after a
// group's last case is the <testsuite>'s <system-out>.
class JunitWriter : public ReportWriter
{
  public:
    explicit JunitWriter(const ReportSettings& settings)
        : suite_(settings.suite), timing_(settings.timing),
          system_(settings.system), cases_(system_), leftOut_(system_)
    {
    }

    void Output(const std::string& line, long group, const Emit&) override
    {
        Open(group);
        tail_.Add(line, [this](const std::string& leftOut) {
            leftOut_.Add(XmlEscape(leftOut) + "\n");
        });
    }

    void Decided(const Case& decided, const Emit&) override
    {
        Open(decided.group);
        ++here_.tests;
        here_.failures += decided.outcome == Case::Outcome::Failed ? 1 : 0;
        here_.errors += decided.outcome == Case::Outcome::Error ? 1 : 0;
        Tag tag = CaseTag(decided.name, GroupName());
        if (decided.seconds >= 0)
            tag.Attribute("time", Seconds(decided.seconds));
        const std::string result =
            Result(decided.outcome,
                   decided.reason.empty() ? decided.name : decided.reason,
                   tail_.Text(XmlEscape, "in system-out"));
        if (!result.empty())
            tail_.Clear(); // shown in the body
        if (result.empty() && leftOut_.Empty() && tail_.Empty()) {
            cases_.Add(tag.Empty());
            return;
        }
        cases_.Add(tag.Open() + result);
        MoveOutputTo(6, [this](const std::string& text) { cases_.Add(text); });
        cases_.Add("    </testcase>\n");
    }

    void EndGroup(double now, bool last, const Emit& emit) override
    {
        // An empty report still holds one suite.
        if (!open_ && group_ == 0 && last)
            Open(1);
        if (!open_)
            return;
        Tag head = SuiteTag(GroupName(), here_);
        if (timing_.timed)
            head.Attribute("time", Seconds(now - started_))
                .Attribute("timestamp",
                           Timestamp(timing_.started +
                                         static_cast<std::time_t>(started_),
                                     system_));
        emit(head.Open());
        cases_.MoveTo(emit);
        MoveOutputTo(4, emit);
        emit("  </testsuite>\n");
        written_.tests += here_.tests;
        written_.failures += here_.failures;
        written_.errors += here_.errors;
        here_ = Totals();
        lastEnd_ = now;
        open_ = false;
    }

    std::string Head(double now, const std::string& incomplete) const override
    {
        const long extra = incomplete.empty() ? 0 : 1;
        Tag head(0, "testsuites");
        head.Attribute("name", suite_)
            .Attribute("tests", written_.tests + extra)
            .Attribute("failures", written_.failures)
            .Attribute("errors", written_.errors + extra);
        if (timing_.timed)
            head.Attribute("time", Seconds(now));
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + head.Open();
    }

    bool Good(std::string* err) const override
    {
        const int error =
            cases_.Error() != 0 ? cases_.Error() : leftOut_.Error();
        return error == 0 ||
               SetError(err, std::string("cannot keep the report's cases in "
                                         "a temporary file: ") +
                                 std::strerror(error));
    }

    std::string Tail(const std::string& incomplete) const override
    {
        std::string tail;
        if (!incomplete.empty()) {
            // One error case that says the run is not over.
            const std::string name = suite_ + ".incomplete";
            Totals one;
            one.tests = one.errors = 1;
            tail = SuiteTag(name, one).Open() +
                   CaseTag(incomplete, name).Open() +
                   Result(Case::Outcome::Error, incomplete) +
                   "    </testcase>\n  </testsuite>\n";
        }
        return tail + "</testsuites>\n";
    }

  private:
    // The output held, spooled and then the tail, as a <system-out>,
    // indented; nothing where there is none.
    void MoveOutputTo(int indent, const Emit& emit)
    {
        if (leftOut_.Empty() && tail_.Empty())
            return;
        emit(Tag(indent, "system-out").OpenForText());
        leftOut_.MoveTo(emit);
        for (const std::string& line : tail_.Lines())
            emit(XmlEscape(line) + "\n");
        tail_.Clear();
        emit("</system-out>\n");
    }

    void Open(long group)
    {
        if (open_)
            return;
        open_ = true;
        group_ = group;
        started_ = lastEnd_;
    }

    // The name of the group being written.
    std::string GroupName() const
    {
        return suite_ + "." + std::to_string(group_);
    }

    std::string suite_;
    Timing timing_;
    ReportSystem system_;
    bool open_ = false;
    long group_ = 0;      // the open group, or the last one
    double started_ = 0;  // when the open group started
    double lastEnd_ = 0;  // when the last written group ended
    Totals here_;         // of the open group
    Totals written_;      // what the body holds
    SpooledText cases_;   // of the open group
    SpooledText leftOut_; // output since the last case, before tail_
    OutputTail tail_;     // the end of it, for a failure's body
};

class TapWriter : public ReportWriter
{
  public:
    TapWriter(int version, std::string suite)
        : version_(version), suite_(std::move(suite))
    {
    }

    void Output(const std::string& line, long group, const Emit& emit) override
    {
        emit(Open(group) + "# " + TapText(line, TapField::Comment) + "\n");
        tail_.Add(line);
    }

    // A point not ok is followed by a YAML block (TAP 13 and 14) of its
    // name and the output before it, which consumers show as its details.
    void Decided(const Case& decided, const Emit& emit) override
    {
        std::string point = Open(decided.group);
        ++number_;
        const bool passed = decided.outcome == Case::Outcome::Passed;
        point += passed ? "ok " : "not ok ";
        point += std::to_string(number_);
        if (!decided.name.empty())
            point += " - " + TapText(decided.name, TapField::Name);
        point += "\n";
        if (!passed)
            point += Diagnostics(decided.reason.empty() ? decided.name
                                                        : decided.reason);
        tail_.Clear();
        emit(point);
    }

    void EndGroup(double, bool, const Emit&) override { tail_.Clear(); }

    std::string Head(double, const std::string&) const override
    {
        return "TAP version " + std::to_string(version_) + "\n";
    }

    std::string Tail(const std::string& incomplete) const override
    {
        if (incomplete.empty())
            return "1.." + std::to_string(number_) + "\n";
        return "not ok " + std::to_string(number_ + 1) + " - " +
               TapText(incomplete, TapField::Name) + "\n1.." +
               std::to_string(number_ + 1) + "\n";
    }

  private:
    // A YAML literal block ("|") of lines, each as TapText leaves it (one
    // line, no control character, a backslash escaping): what every
    // consumer's YAML reads back as it is, "..." and quotes among it. A
    // first line that begins with a blank, which would set the block's
    // indentation, begins with "\x20" instead, in TapText's own escape.
    static std::string Block(const char* key,
                             const std::vector<std::string>& lines)
    {
        std::string block = std::string("  ") + key + ": |\n";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::string text = TapText(lines[i], TapField::Comment);
            if (i == 0 && !text.empty() && text[0] == ' ')
                text.replace(0, 1, "\\x20");
            block += "    " + text + "\n";
        }
        return block;
    }

    // The reason may hold line ends: each becomes a line of its block.
    std::string Diagnostics(const std::string& reason) const
    {
        std::string block = "  ---\n";
        if (!reason.empty())
            block += Block("message", Lines(reason));
        if (!tail_.Empty()) {
            std::vector<std::string> lines;
            if (tail_.Cut() > 0)
                lines.push_back("[" + std::to_string(tail_.Cut()) +
                                " bytes of output before these left out]");
            lines.insert(lines.end(), tail_.Lines().begin(),
                         tail_.Lines().end());
            block += Block("output", lines);
        }
        return block + "  ...\n";
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        for (std::size_t at = 0;;) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            if (end == std::string::npos)
                return lines;
            at = end + 1;
        }
    }

    // A group after the first is marked by a comment of its name.
    std::string Open(long group)
    {
        if (group == group_)
            return "";
        group_ = group;
        if (group == 1)
            return "";
        return "# " + TapText(suite_, TapField::Comment) + "." +
               std::to_string(group) + "\n";
    }

    int version_;
    std::string suite_;
    long group_ = 0; // the latest written
    long number_ = 0;
    OutputTail tail_; // the output since the last point
};

} // namespace

void LastLines::Add(const std::string& line)
{
    // One byte more than a reason holds: Reason then cuts it whole.
    lines_.push_back(
        line.size() > kBytes ? line.substr(line.size() - kBytes - 1) : line);
    if (lines_.size() > kLines)
        lines_.pop_front();
}

std::string LastLines::Reason() const
{
    std::string reason;
    for (const std::string& line : lines_)
        reason += (reason.empty() ? "" : "\n") + line;
    if (reason.size() <= kBytes)
        return reason;
    std::size_t cut = reason.size() - kBytes;
    // Whole characters: not from inside a UTF-8 sequence.
    for (int i = 0; i < 3 && cut < reason.size() &&
                    (static_cast<unsigned char>(reason[cut]) & 0xC0) == 0x80;
         ++i)
        ++cut;
    return "\xE2\x80\xA6" + reason.substr(cut);
}

const FormatName kFormatNames[] = {{"junit", Format::Junit},
                                   {"tap", Format::Tap13},
                                   {"tap13", Format::Tap13},
                                   {"tap14", Format::Tap14}};

bool FormatNamed(const std::string& name, Format* format)
{
    for (const FormatName& known : kFormatNames)
        if (name == known.name) {
            *format = known.format;
            return true;
        }
    return false;
}

std::string ListOfFormats()
{
    std::string list;
    const std::size_t count = sizeof kFormatNames / sizeof kFormatNames[0];
    for (std::size_t i = 0; i < count; ++i)
        list += (i == 0           ? ""
                 : i + 1 == count ? " or "
                                  : ", ") +
                std::string(kFormatNames[i].name);
    return list;
}

std::string FormatChoices()
{
    std::string choices;
    for (const FormatName& known : kFormatNames)
        choices += (choices.empty() ? "" : "|") + std::string(known.name);
    return choices;
}

bool Streams(Format format)
{
    return format != Format::Junit;
}

std::unique_ptr<ReportWriter> MakeWriter(const ReportSettings& settings)
{
    switch (settings.format) {
    case Format::Tap13:
        return std::make_unique<TapWriter>(13, settings.suite);
    case Format::Tap14:
        return std::make_unique<TapWriter>(14, settings.suite);
    case Format::Junit:
        break;
    }
    return std::make_unique<JunitWriter>(settings);
}

} // namespace zupsysodt::report
