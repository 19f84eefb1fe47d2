/*
 * Delivers a report as head, body and tail through two kinds of sink. Stream writes straight to an
 * open file, so what is out cannot be changed. Spool gathers the body in a temporary file and
 * builds whole documents from it, with the head and tail of the moment, which are renamed over the
 * target, written into it or sent to a stream. Once error_ is set, Spool builds no further
 * document and Good reports the error. PlanOutput chooses between renaming and writing in place
 * for PublishTo.
 */
#include "ReportSink.h"

#include "Error.h"
#include "Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#if defined(_WIN32)
#  include <windows.h>

#  include <fcntl.h>
#  include <io.h>
#  include <sys/stat.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace zupsysodt::report {

namespace {

class Stream : public ReportSink
{
  public:
    explicit Stream(std::FILE* stream) : out_(stream) {}

    void Begin(const std::string& head) override { Append(head); }

    void Append(const std::string& body) override
    {
        std::fwrite(body.data(), 1, body.size(), out_);
    }

    bool Due() override { return true; }

    // Head and tail are ignored: Begin has already written a head, and the tail belongs to Finish.
    // What is left to do is to let a reader see the body so far.
    void Publish(const std::string&, const std::string&) override
    {
        std::fflush(out_);
    }

    bool Finish(const std::string&, const std::string& tail,
                std::string* err) override
    {
        Append(tail);
        // The flush comes first, since buffered bytes can still fail and ferror would not show it
        // before.
        return std::fflush(out_) == 0 && Good(err);
    }

    bool Good(std::string* err) const override
    {
        if (std::ferror(out_) == 0)
            return true;
        return SetError(err, "the report could not be written");
    }

  private:
    std::FILE* out_;
};

// The folder of path, or "." when it names none.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return ".";
    // "/a.xml" gives "/", since cutting at 0 would leave nothing; "out/a.xml" gives "out".
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The body, in a temporary file, and the whole document made from it.
class Spool : public ReportSink
{
  public:
    // The initialiser of body_ reads path_, because path has been moved from by then; this relies
    // on path_ being declared before body_. A null body_ comes with a set error_, which keeps
    // WriteDocument from being called.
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

    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The head is left out of the body, as Publish and Finish bring the current one with each
    // document.
    void Begin(const std::string&) override {}

    void Append(const std::string& text) override
    {
        if (body_ != nullptr &&
            std::fwrite(text.data(), 1, text.size(), body_) != text.size())
            error_ = "the report's temporary file could not be written";
    }

    bool Due() override
    {
        return !path_.empty() && !inPlace_ &&
               std::chrono::steady_clock::now() >= nextDue_;
    }

    void Publish(const std::string& head, const std::string& tail) override
    {
        if (path_.empty() || inPlace_ || !error_.empty())
            return;
        const auto started = std::chrono::steady_clock::now();
        Replace(head, tail);
        const auto ended = std::chrono::steady_clock::now();
        // The pause grows with the cost: after a document that took 30 ms, the next is due 300 ms
        // later, so a growing report does not take over the run. Publish itself does not ask Due,
        // so a caller can force one.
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
                good = std::fflush(out_) == 0 && good;
                if (!good)
                    error_ = "the report could not be written";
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
        // The body was last written to, and a stream needs a flush or a seek before it is read.
        if (std::fflush(body_) != 0 || std::fseek(body_, 0, SEEK_SET) != 0)
            return false;
        char chunk[65536];
        std::size_t got;
        while (good && (got = std::fread(chunk, 1, sizeof chunk, body_)) > 0)
            good = std::fwrite(chunk, 1, got, file) == got;
        good = std::ferror(body_) == 0 && good;
        // Goes back to the end even after a failed copy, so that the next Append adds to the body
        // instead of writing over it.
        good = std::fseek(body_, 0, SEEK_END) == 0 && good;
        return good &&
               std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
    }

    // Writes the document into what path names, as it stands.
    void WriteInPlace(const std::string& head, const std::string& tail)
    {
        std::FILE* file = OpenFile(path_, "wb");
        if (file == nullptr) {
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            return;
        }
        bool good = WriteDocument(file, head, tail);
        good = std::fclose(file) == 0 && good;
        if (!good)
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
    }

    // Writes the document beside path and renames it into place.
    void Replace(const std::string& head, const std::string& tail)
    {
        std::string temporary;
        std::FILE* file = OpenBeside(temporary);
        if (file == nullptr) {
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            return;
        }
        // The rename waits for a good write and close, so a half-written document does not replace
        // the last good one.
        bool good = WriteDocument(file, head, tail);
        good = std::fclose(file) == 0 && good;
        if (good)
            good = Rename(temporary);
        if (!good) {
            // The message is built before RemoveFile, which may change errno.
            error_ = "cannot write " + path_ + ": " + std::strerror(errno);
            RemoveFile(temporary);
        }
    }

    std::FILE* OpenBeside(std::string& temporary)
    {
#if defined(_WIN32)
        // The process number keeps two runs with the same target from sharing a temporary name.
        temporary =
            path_ + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
        return OpenFile(temporary, "wb");
#else
        const std::size_t slash = path_.rfind('/');
        // Stays in the target's folder, since rename cannot cross file systems: "out/r.xml" gives
        // "out/.r.xml.XXXXXX", whose six X mkostemp replaces.
        temporary =
            slash == std::string::npos
                ? "." + path_
                : path_.substr(0, slash + 1) + "." + path_.substr(slash + 1);
        temporary += ".XXXXXX";
        const int fd = mkostemp(&temporary[0], O_CLOEXEC);
        if (fd < 0)
            return nullptr;
        // A report it replaces keeps its mode; a new one is as open(2)
        // would create it.
        struct stat existing;
        // mkostemp makes the file accessible to its owner alone, so both branches set the mode.
        if (stat(path_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            fchmod(fd, existing.st_mode & 07777);
        } else {
            // umask returns the mask only while setting a new one, so it is put back at once; a
            // mask of 022 gives 0644.
            const mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
        }
        std::FILE* file = fdopen(fd, "wb");
        if (file == nullptr)
            close(fd);
        return file;
#endif
    }

    bool Rename(const std::string& temporary)
    {
        return MoveOver(temporary, path_);
    }

    std::string path_;
    bool inPlace_;
    std::FILE* out_;
    std::FILE* body_;
    std::string error_;
    std::chrono::steady_clock::time_point nextDue_;
};

} // namespace

// Opens a file that does not outlast its use: on POSIX the name is unlinked at once, on Windows
// _O_TEMPORARY deletes it on closing. The folders are tried in turn, fallback last, and null comes
// back when none works.
std::FILE* TemporaryFile(const std::string& fallback)
{
#if defined(_WIN32)
    // In UTF-16: a TEMP outside the ANSI code page is a folder like any.
    std::vector<std::wstring> folders;
    wchar_t system[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, system);
    if (size != 0 && size <= MAX_PATH)
        folders.push_back(system);
    folders.push_back(Wide(fallback));
    for (const std::wstring& folder : folders) {
        wchar_t path[MAX_PATH];
        if (GetTempFileNameW(folder.c_str(), L"zup", 0, path) == 0)
            continue;
        const int fd =
            _wopen(path, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT);
        if (fd >= 0)
            return _fdopen(fd, "w+b");
        // GetTempFileNameW has already created the file, so it is removed when it cannot be
        // opened.
        _wremove(path);
    }
    return nullptr;
#else
    std::vector<std::string> folders;
    if (const char* tmpdir = std::getenv("TMPDIR"))
        if (*tmpdir != '\0')
            folders.push_back(tmpdir);
    folders.push_back(P_tmpdir);
    folders.push_back(fallback);
    int error = 0;
    for (const std::string& folder : folders) {
        std::string path = folder + "/.ZUPSysOdtReport.XXXXXX";
        const int fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0) {
            // Kept because later calls may change errno, from which Spool makes its message.
            error = errno;
            continue;
        }
        unlink(path.c_str());
        std::FILE* file = fdopen(fd, "w+b");
        if (file != nullptr)
            return file;
        error = errno;
        close(fd);
    }
    errno = error;
    return nullptr;
#endif
}

std::unique_ptr<ReportSink> StreamTo(std::FILE* out)
{
    return std::make_unique<Stream>(out);
}

// Chooses by what the path names. A missing or regular file is replaced by renaming; a device or
// FIFO is written in place, as a rename would put a regular file where it was; a directory is
// refused.
bool PlanOutput(const std::string& path, OutputPlan* planned, std::string* err)
{
    OutputPlan& plan = *planned;
    plan.path = path;
#if defined(_WIN32)
    struct _stat64 info;
    if (_wstat64(Wide(path).c_str(), &info) != 0 ||
        (info.st_mode & _S_IFREG) != 0) {
        plan.kind = OutputPlan::Kind::Replace;
    } else if ((info.st_mode & _S_IFDIR) != 0) {
        return SetError(err, "--output " + path + " is a directory");
    } else {
        plan.kind = OutputPlan::Kind::InPlace;
    }
#else
    // A symbolic link is followed: what it names is written, not the link.
    // Only where the system's link protection (fs.protected_symlinks) lets
    // this user follow it: not a link in a sticky folder that anyone may
    // write to (such as /tmp) that neither this user nor the folder's owner
    // owns, which another user may have planted.
    std::string target = path;
    struct stat link;
    // The limit of 40 hops ends a circle of links; the stat below then fails with ELOOP and the
    // path is refused.
    for (int hops = 0; hops < 40 && lstat(target.c_str(), &link) == 0 &&
                       S_ISLNK(link.st_mode);
         ++hops) {
        struct stat folder;
        if (stat(FolderOf(target).c_str(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) != 0 &&
            (folder.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() &&
            link.st_uid != folder.st_uid) {
            return SetError(
                err, "--output " + path + ": the symbolic link " + target +
                         " belongs to another user in a sticky folder "
                         "that anyone may write to; it is not followed");
        }
        char text[4096];
        const ssize_t got = readlink(target.c_str(), text, sizeof text - 1);
        if (got < 0)
            break;
        text[got] = '\0';
        // A relative link counts from its own folder: out/r.xml naming real.xml gives
        // out/real.xml.
        target =
            text[0] == '/' ? std::string(text) : FolderOf(target) + "/" + text;
    }
    plan.path = target;
    struct stat info;
    if (stat(plan.path.c_str(), &info) != 0) {
        // ENOENT means there is no report yet; other failures, such as a folder that may not be
        // searched, are errors.
        if (errno != ENOENT)
            return SetError(err, "cannot write " + path + ": " +
                                     std::strerror(errno));
        plan.kind = OutputPlan::Kind::Replace;
    } else if (S_ISREG(info.st_mode)) {
        plan.kind = OutputPlan::Kind::Replace;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        plan.kind = OutputPlan::Kind::InPlace;
    } else {
        return SetError(err, "--output " + path + " is " +
                                 (S_ISDIR(info.st_mode)
                                      ? "a directory"
                                      : "neither a file nor a device"));
    }
#endif
    return true;
}

std::unique_ptr<ReportSink> PublishTo(const OutputPlan& plan)
{
    // Spool uses its stream just when its path is empty, so null will do here as long as plan.path
    // is not empty.
    return std::make_unique<Spool>(
        plan.path, plan.kind == OutputPlan::Kind::InPlace, nullptr);
}

std::unique_ptr<ReportSink> SpoolTo(std::FILE* out)
{
    // Without a path Due is false and Publish does nothing, so the document goes to out once, in
    // Finish, with the final head.
    return std::make_unique<Spool>(std::string(), false, out);
}

} // namespace zupsysodt::report
