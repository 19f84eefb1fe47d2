/*
 * Carries a report to its destination by one of two routes. One sink passes text straight to a
 * stream. The other gathers the body in a temporary file and joins it with a head and tail
 * supplied later, so the head may change while the body grows. Text arrives through Begin and
 * Append, Publish brings out what exists so far, and Finish completes the report. Both sinks keep
 * the first write failure and report it through Good, so a caller need not check after each
 * Append.
 */
#include "Sinks.h"

#include "Error.h"
#include "Files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace zupsysodt::report {

namespace {

// Text that has been passed on cannot be taken back, so Publish and Finish ignore the head they
// are given: the one from Begin is already out.
class Stream : public ReportSink
{
  public:
    explicit Stream(std::FILE* stream) : out_(stream) {}

    void Begin(const std::string& head) override { Append(head); }

    void Append(const std::string& body) override
    {
        if (std::fwrite(body.data(), 1, body.size(), out_) != body.size())
            Failed();
    }

    // No pacing is needed here, since publishing is only a flush.
    bool Due() override { return true; }

    void Publish(const std::string&, const std::string&) override
    {
        if (std::fflush(out_) != 0)
            Failed();
    }

    bool Finish(const std::string&, const std::string& tail,
                std::string* err) override
    {
        Append(tail);
        if (std::fflush(out_) != 0)
            Failed();
        return Good(err);
    }

    bool Good(std::string* err) const override
    {
        // Looks at the stream's own error flag as well, which catches a failure that no call in
        // this class recorded; EIO then serves as the reason.
        if (std::ferror(out_) == 0 && error_ == 0)
            return true;
        return SetError(err, std::string("cannot write the report to "
                                         "standard output: ") +
                                 std::strerror(error_ != 0 ? error_ : EIO));
    }

  private:
    // Keeps the reason of the first failed write.
    void Failed()
    {
        // A short write need not set errno. EIO stands in then, because a zero in error_ means
        // that nothing failed.
        if (error_ == 0)
            error_ = errno != 0 ? errno : EIO;
    }

    std::FILE* out_;
    int error_ = 0;
};

// The body, in a temporary file, and the whole document made from it.
class Spool : public ReportSink
{
  public:
    // The members are initialised in the order of their declaration, so path_ is ready when body_
    // takes its folder from it. With no path the current folder is passed.
    Spool(std::string path, bool inPlace, std::FILE* out)
        : path_(std::move(path)), inPlace_(inPlace), out_(out),
          body_(TemporaryFile(path_.empty() ? "." : FolderOf(path_)))
    {
        if (body_ == nullptr)
            error_ = std::string("no temporary file: ") + std::strerror(errno);
    }

    ~Spool() override
    {
        if (body_ != nullptr)
            std::fclose(body_);
    }

    // A copy would close the same body_ a second time.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The head is not kept, because Publish and Finish each bring the current one.
    void Begin(const std::string&) override {}

    void Append(const std::string& text) override
    {
        // Without a temporary file the text is dropped; the constructor has already recorded why.
        // A later failure does not overwrite the first reason.
        if (body_ != nullptr &&
            std::fwrite(text.data(), 1, text.size(), body_) != text.size() &&
            error_.empty())
            error_ = std::string("cannot write the report's temporary file: ") +
                     std::strerror(errno);
    }

    bool Due() override
    {
        return !path_.empty() && !inPlace_ &&
               std::chrono::steady_clock::now() >= nextDue_;
    }

    void Publish(const std::string& head, const std::string& tail) override
    {
        // After any error nothing more is published, so the last report that was renamed into
        // place stays.
        if (path_.empty() || inPlace_ || !error_.empty())
            return;
        const auto started = std::chrono::steady_clock::now();
        Replace(head, tail);
        const auto ended = std::chrono::steady_clock::now();
        // A publishing that took 0.2 s makes the next one due 2 s after it ended, so a caller that
        // asks Due first spends at most about one eleventh of its time here. The pause grows with
        // the report, as each publishing copies the whole body.
        nextDue_ = ended + (ended - started) * 10;
    }

    bool Finish(const std::string& head, const std::string& tail,
                std::string* err) override
    {
        if (error_.empty()) {
            if (!path_.empty() && inPlace_) {
                WriteInPlace(head, tail);
            } else if (!path_.empty()) {
                Replace(head, tail);
            } else {
                bool good = WriteDocument(out_, head, tail);
                // The flush stands left of && so that it runs even after a failed write.
                good = std::fflush(out_) == 0 && good;
                if (!good)
                    error_ = std::string("cannot write the report to standard "
                                         "output: ") +
                             std::strerror(errno);
            }
        }
        return Good(err);
    }

    bool Good(std::string* err) const override
    {
        return error_.empty() || SetError(err, error_);
    }

  private:
    // Writes head, the body so far and tail to file; the body then goes on
    // at its end.
    bool WriteDocument(std::FILE* file, const std::string& head,
                       const std::string& tail)
    {
        bool good =
            std::fwrite(head.data(), 1, head.size(), file) == head.size();
        // Buffered text must reach the file before it is read back, and C requires a flush or a
        // seek between writing and reading one stream. The callers make sure that body_ is not
        // null by checking error_ first.
        if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0)
            return false;
        char chunk[65536];
        std::size_t got;
        while (good && (got = std::fread(chunk, 1, sizeof chunk, body_)) > 0)
            good = std::fwrite(chunk, 1, got, file) == got;
        // fread returns 0 both at the end and on an error; only ferror tells a complete copy from
        // a cut one.
        good = std::ferror(body_) == 0 && good;
        // Goes back to the end even if the copy failed, so that the next Append adds to the body
        // and does not write over it.
        good = std::fseek(body_, 0, SEEK_END) == 0 && good;
        return good &&
               std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
    }

    // Writes the document into what path names, as it stands.
    void WriteInPlace(const std::string& head, const std::string& tail)
    {
        std::FILE* file = OpenInPlace(path_);
        if (file == nullptr) {
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            return;
        }
        bool good = WriteDocument(file, head, tail);
        // Closing writes out what is still buffered, so its result counts as much as that of the
        // writes.
        good = std::fclose(file) == 0 && good;
        if (!good)
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    }

    // Writes the document beside path and renames it into place.
    void Replace(const std::string& head, const std::string& tail)
    {
        std::string temporary;
        std::FILE* file = OpenBeside(path_, &temporary);
        if (file == nullptr) {
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            return;
        }
        bool good = WriteDocument(file, head, tail);
        // The file is closed before the rename, so that a failure to write the last buffered bytes
        // still leaves the old report in place.
        good = std::fclose(file) == 0 && good;
        if (good)
            good = Rename(temporary);
        if (!good) {
            // The message is made before RemoveFile, which may change errno.
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            RemoveFile(temporary);
        }
    }

    bool Rename(const std::string& temporary)
    {
        return MoveOver(temporary, path_);
    }

    // Empty when the document goes to out_; inPlace_ matters only when a path is set.
    std::string path_;
    bool inPlace_;
    // Borrowed and never closed here, unlike body_, which this object owns.
    std::FILE* out_;
    std::FILE* body_;
    // Empty as long as all has gone well.
    std::string error_;
    std::chrono::steady_clock::time_point nextDue_;
};

} // namespace

std::unique_ptr<ReportSink> StreamTo(std::FILE* out)
{
    return std::make_unique<Stream>(out);
}

bool PlanOutput(const std::string& path, OutputPlan* planned, std::string* err)
{
    bool inPlace = false;
    if (!OutputTarget(path, &planned->path, &inPlace, err))
        return false;
    // The kind is set only once the target has been accepted.
    planned->kind =
        inPlace ? OutputPlan::Kind::InPlace : OutputPlan::Kind::Replace;
    return true;
}

std::unique_ptr<ReportSink> PublishTo(const OutputPlan& plan)
{
    // The null stream is never touched as long as the plan holds a path, so the plan must come
    // from a successful PlanOutput.
    return std::make_unique<Spool>(
        plan.path, plan.kind == OutputPlan::Kind::InPlace, nullptr);
}

std::unique_ptr<ReportSink> SpoolTo(std::FILE* out)
{
    // The empty path keeps Due false and Publish idle, and leads Finish to write to out.
    return std::make_unique<Spool>(std::string(), false, out);
}

std::unique_ptr<ReportSink> StreamSink(Format format, std::FILE* out)
{
    return Streams(format) ? StreamTo(out) : SpoolTo(out);
}

} // namespace zupsysodt::report
