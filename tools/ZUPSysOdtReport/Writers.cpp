// The report formats: JUnit XML and TAP, written as cases are decided.
#include "Writers.h"

#include "Files.h"
#include "Text.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace zupsysodt::report {

namespace {

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds < 0 ? 0.0 : seconds);
    return text;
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

// The element that says how a case went wrong; none for a passed one.
std::string Result(Case::Outcome outcome, const std::string& message)
{
    switch (outcome) {
    case Case::Outcome::Failed:
        return Tag(6, "failure").Attribute("message", message).Empty();
    case Case::Outcome::Error:
        return Tag(6, "error").Attribute("message", message).Empty();
    case Case::Outcome::Passed:
        break;
    }
    return std::string();
}

// Local time without a zone, as JUnit's timestamps are written.
std::string Timestamp(std::time_t when)
{
    const std::tm parts = LocalTime(when);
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
        if (file_ != nullptr)
            std::fclose(file_);
    }
    SpooledText(const SpooledText&) = delete;
    SpooledText& operator=(const SpooledText&) = delete;

    void Add(const std::string& text)
    {
        memory_ += text;
        if (memory_.size() < kInMemory)
            return;
        if (!triedFile_) {
            triedFile_ = true;
            file_ = TemporaryFile(".");
        }
        if (file_ != nullptr && std::fwrite(memory_.data(), 1, memory_.size(),
                                            file_) == memory_.size()) {
            size_ += memory_.size();
            memory_.clear();
        }
    }
    bool Empty() const { return size_ == 0 && memory_.empty(); }
    // Hands the text to emit in pieces, and forgets it.
    void MoveTo(const ReportWriter::Emit& emit)
    {
        if (file_ != nullptr && size_ > 0) {
            std::fflush(file_);
            std::rewind(file_);
            std::string piece(1 << 16, '\0');
            for (std::size_t left = size_; left > 0;) {
                const std::size_t want =
                    left < piece.size() ? left : piece.size();
                const std::size_t got = std::fread(&piece[0], 1, want, file_);
                if (got == 0)
                    break;
                emit(piece.substr(0, got));
                left -= got;
            }
            std::rewind(file_);
            size_ = 0;
        }
        if (!memory_.empty())
            emit(memory_);
        memory_.clear();
    }

  private:
    // Held in memory up to this many bytes.
    static constexpr std::size_t kInMemory = 1 << 16;

    std::FILE* file_ = nullptr;
    bool triedFile_ = false;
    std::size_t size_ = 0;
    std::string memory_;
};

// A group becomes a <testsuite> whose counts open it: its cases are spooled
// as they come and written behind those counts when it ends.
class JunitWriter : public ReportWriter
{
  public:
    explicit JunitWriter(const ReportSettings& settings)
        : suite_(settings.suite), timing_(settings.timing)
    {
    }

    void Output(const std::string& line, long group, const Emit&) override
    {
        Open(group);
        if (!haveCase_) {
            groupOutput_.Add(XmlEscape(line) + "\n");
            return;
        }
        if (!caseHasOutput_) {
            cases_.Add(caseTag_.Open() + caseResult_ +
                       Tag(6, "system-out").OpenForText());
            caseHasOutput_ = true;
        }
        cases_.Add(XmlEscape(line) + "\n");
    }

    void Decided(const Case& decided, const Emit&) override
    {
        Open(decided.group);
        CloseCase();
        ++here_.tests;
        here_.failures += decided.outcome == Case::Outcome::Failed ? 1 : 0;
        here_.errors += decided.outcome == Case::Outcome::Error ? 1 : 0;
        caseTag_ = CaseTag(decided.name, GroupName());
        if (decided.seconds >= 0)
            caseTag_.Attribute("time", Seconds(decided.seconds));
        caseResult_ = Result(decided.outcome, decided.name);
        haveCase_ = true;
        caseHasOutput_ = false;
    }

    void EndGroup(double now, bool last, const Emit& emit) override
    {
        // An empty report still holds one suite.
        if (!open_ && group_ == 0 && last)
            Open(1);
        if (!open_)
            return;
        CloseCase();
        Tag head = SuiteTag(GroupName(), here_);
        if (timing_.timed)
            head.Attribute("time", Seconds(now - started_))
                .Attribute("timestamp",
                           Timestamp(timing_.started +
                                     static_cast<std::time_t>(started_)));
        emit(head.Open());
        cases_.MoveTo(emit);
        if (!groupOutput_.Empty()) {
            emit(Tag(4, "system-out").OpenForText());
            groupOutput_.MoveTo(emit);
            emit("</system-out>\n");
        }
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

    void CloseCase()
    {
        if (!haveCase_)
            return;
        if (caseHasOutput_)
            cases_.Add("</system-out>\n    </testcase>\n");
        else if (caseResult_.empty())
            cases_.Add(caseTag_.Empty());
        else
            cases_.Add(caseTag_.Open() + caseResult_ + "    </testcase>\n");
        haveCase_ = false;
    }

    std::string suite_;
    Timing timing_;
    bool open_ = false;
    long group_ = 0;          // the open group, or the last one
    double started_ = 0;      // when the open group started
    double lastEnd_ = 0;      // when the last written group ended
    Totals here_;             // of the open group
    Totals written_;          // what the body holds
    SpooledText cases_;       // of the open group, but its last case
    SpooledText groupOutput_; // output before its first case
    bool haveCase_ = false;   // the last case is still open
    bool caseHasOutput_ = false;
    Tag caseTag_{4, "testcase"}; // its start tag
    std::string caseResult_;     // its failure or error element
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
    }

    void Decided(const Case& decided, const Emit& emit) override
    {
        std::string point = Open(decided.group);
        ++number_;
        point += decided.outcome == Case::Outcome::Passed ? "ok " : "not ok ";
        point += std::to_string(number_);
        if (!decided.name.empty())
            point += " - " + TapText(decided.name, TapField::Name);
        emit(point + "\n");
    }

    void EndGroup(double, bool, const Emit&) override {}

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
};

} // namespace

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
