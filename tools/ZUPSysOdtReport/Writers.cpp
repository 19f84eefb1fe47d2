// The report formats: JUnit XML and TAP, written as cases are decided.
#include "Writers.h"

#include "ReportSink.h"
#include "Text.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace zupsysodt::report {

namespace {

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

} // namespace

std::unique_ptr<ReportWriter>
MakeWriter(Format format, const std::string& suite, Timing timing)
{
    if (format == Format::Tap13)
        return std::make_unique<TapWriter>(13, suite);
    if (format == Format::Tap14)
        return std::make_unique<TapWriter>(14, suite);
    return std::make_unique<JunitWriter>(suite, timing);
}

} // namespace zupsysodt::report
