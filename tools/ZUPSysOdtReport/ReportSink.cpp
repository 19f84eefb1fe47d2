#include "ReportSink.h"

#include <cerrno>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#  include <windows.h>

#  include <fcntl.h>
#  include <io.h>
#else
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace report_tool {

namespace {

class Stream : public ReportSink
{
  public:
    explicit Stream(std::FILE* stream) : out(stream) {}

    void Begin(const std::string& head) override { Append(head); }

    void Append(const std::string& body) override
    {
        std::fwrite(body.data(), 1, body.size(), out);
    }

    bool Due() override { return true; }

    void Publish(const std::string&, const std::string&) override
    {
        std::fflush(out);
    }

    bool Finish(const std::string&, const std::string& tail) override
    {
        Append(tail);
        return std::fflush(out) == 0 && std::ferror(out) == 0;
    }

    std::string Error() const override
    {
        return std::ferror(out) != 0 ? "the report could not be written" : "";
    }

  private:
    std::FILE* out;
};

// A temporary file of its own, removed when closed.
std::FILE* TemporaryFile()
{
#if defined(_WIN32)
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 ||
        GetTempFileNameA(folder, "zup", 0, path) == 0)
        return nullptr;
    const int fd = _open(path, _O_RDWR | _O_BINARY | _O_TEMPORARY);
    return fd < 0 ? nullptr : _fdopen(fd, "w+b");
#else
    return std::tmpfile();
#endif
}

// The body, in a temporary file, and the whole document made from it.
class Spool : public ReportSink
{
  public:
    Spool(std::string target, std::FILE* stream)
        : path(std::move(target)), out(stream), body(TemporaryFile())
    {
        if (body == nullptr)
            error = std::string("no temporary file: ") + std::strerror(errno);
    }

    ~Spool() override
    {
        if (body != nullptr)
            std::fclose(body);
    }

    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    void Begin(const std::string&) override {}

    void Append(const std::string& text) override
    {
        if (body != nullptr &&
            std::fwrite(text.data(), 1, text.size(), body) != text.size())
            error = "the report's temporary file could not be written";
    }

    bool Due() override
    {
        return !path.empty() && std::chrono::steady_clock::now() >= nextDue;
    }

    void Publish(const std::string& head, const std::string& tail) override
    {
        if (path.empty() || !error.empty())
            return;
        const auto started = std::chrono::steady_clock::now();
        Replace(head, tail);
        const auto ended = std::chrono::steady_clock::now();
        nextDue = ended + (ended - started) * 10;
    }

    bool Finish(const std::string& head, const std::string& tail) override
    {
        if (!error.empty())
            return false;
        if (!path.empty())
            return Replace(head, tail);
        bool good = WriteDocument(out, head, tail);
        good = std::fflush(out) == 0 && good;
        if (!good)
            error = "the report could not be written";
        return good;
    }

    std::string Error() const override { return error; }

  private:
    // Writes head, the body so far and tail to file; the body then goes on
    // at its end.
    bool WriteDocument(std::FILE* file, const std::string& head,
                       const std::string& tail)
    {
        bool good =
            std::fwrite(head.data(), 1, head.size(), file) == head.size();
        if (std::fflush(body) != 0 || std::fseek(body, 0, SEEK_SET) != 0)
            return false;
        char chunk[65536];
        std::size_t got;
        while (good && (got = std::fread(chunk, 1, sizeof chunk, body)) > 0)
            good = std::fwrite(chunk, 1, got, file) == got;
        good = std::ferror(body) == 0 && good;
        good = std::fseek(body, 0, SEEK_END) == 0 && good;
        return good &&
               std::fwrite(tail.data(), 1, tail.size(), file) == tail.size();
    }

    // Writes the document beside path and renames it into place.
    bool Replace(const std::string& head, const std::string& tail)
    {
        std::string temporary;
        std::FILE* file = OpenBeside(temporary);
        if (file == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        bool good = WriteDocument(file, head, tail);
        good = std::fclose(file) == 0 && good;
        if (good)
            good = Rename(temporary);
        if (!good) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            std::remove(temporary.c_str());
        }
        return good;
    }

    std::FILE* OpenBeside(std::string& temporary)
    {
#if defined(_WIN32)
        temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
        return std::fopen(temporary.c_str(), "wb");
#else
        const std::size_t slash = path.rfind('/');
        temporary =
            slash == std::string::npos
                ? "." + path
                : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
        temporary += ".XXXXXX";
        const int fd = mkstemp(&temporary[0]);
        if (fd < 0)
            return nullptr;
        // As a file created by open(2) would be.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        std::FILE* file = fdopen(fd, "wb");
        if (file == nullptr)
            close(fd);
        return file;
#endif
    }

    bool Rename(const std::string& temporary)
    {
#if defined(_WIN32)
        // A reader holding the report open keeps it from being replaced for
        // a moment.
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (MoveFileExA(temporary.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING))
                return true;
            Sleep(20);
        }
        errno = EACCES;
        return false;
#else
        return std::rename(temporary.c_str(), path.c_str()) == 0;
#endif
    }

    std::string path;
    std::FILE* out;
    std::FILE* body;
    std::string error;
    std::chrono::steady_clock::time_point nextDue;
};

} // namespace

std::unique_ptr<ReportSink> StreamTo(std::FILE* out)
{
    return std::make_unique<Stream>(out);
}

std::unique_ptr<ReportSink> PublishTo(const std::string& path)
{
    return std::make_unique<Spool>(path, nullptr);
}

std::unique_ptr<ReportSink> SpoolTo(std::FILE* out)
{
    return std::make_unique<Spool>(std::string(), out);
}

} // namespace report_tool
