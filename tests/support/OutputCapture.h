// Test helpers: capture what the process writes to standard output, and
// split result lines.
#ifndef ZUPSYSODTTOOLS_TESTS_OUTPUTCAPTURE_H
#define ZUPSYSODTTOOLS_TESTS_OUTPUTCAPTURE_H

#include <ZUPSysOdtLineLayout.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

#if defined(_WIN32)
#  include <windows.h>

#  include <fcntl.h>
#  include <io.h>
#  define ZUPSYSODT_DUP _dup
#  define ZUPSYSODT_DUP2 _dup2
#  define ZUPSYSODT_CLOSE _close
#  define ZUPSYSODT_FILENO _fileno
#else
#  include <unistd.h>
#  define ZUPSYSODT_DUP dup
#  define ZUPSYSODT_DUP2 dup2
#  define ZUPSYSODT_CLOSE close
#  define ZUPSYSODT_FILENO fileno
#endif

namespace zupsysodt_test {

// Makes descriptor to refer to what from does, and closes from.
inline void MoveFd(int from, int to)
{
    ZUPSYSODT_DUP2(from, to);
    ZUPSYSODT_CLOSE(from);
}

// Standard output (file descriptor 1) goes to a temporary file from
// construction until Finish(), which returns what was written. On Windows
// the file is in text mode, so it sees the "\r\n" that a console or pipe sees.
class StdoutCapture
{
  public:
    StdoutCapture()
    {
        std::fflush(stdout);
        file_ = TemporaryFile();
        if (file_ == nullptr)
            throw std::runtime_error("tmpfile failed");
        saved_ = ZUPSYSODT_DUP(1);
        ZUPSYSODT_DUP2(ZUPSYSODT_FILENO(file_), 1);
#if defined(_WIN32)
        _setmode(1, _O_TEXT);
#endif
    }

    ~StdoutCapture()
    {
        Restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }

    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // How many bytes have reached the file so far; does not flush stdout.
    long long BytesReached() const
    {
#if defined(_WIN32)
        struct _stat64 info;
        return _fstat64(_fileno(file_), &info) == 0 ? info.st_size : -1;
#else
        struct stat info;
        return fstat(fileno(file_), &info) == 0 ? info.st_size : -1;
#endif
    }

    // Ends the capture and returns the file, rewound, to read what was
    // written; for output too large to hold as one string.
    std::FILE* FinishAsFile()
    {
        Restore();
        std::fseek(file_, 0, SEEK_SET);
        return file_;
    }

    std::string Finish()
    {
        std::FILE* const file = FinishAsFile();
        std::string text;
        char chunk[65536];
        std::size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            text.append(chunk, got);
        return text;
    }

  private:
    static std::FILE* TemporaryFile()
    {
#if defined(_WIN32)
        // msvcrt's tmpfile names its files by a counter of its own, which
        // test processes running side by side share.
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

    void Restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        MoveFd(saved_, 1);
        saved_ = -1;
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

// The text as this platform's standard output writes it.
inline std::string Native(const std::string& text)
{
#if defined(_WIN32)
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
#else
    return text;
#endif
}

// Splits output into lines without their "\n" (and "\r" before it on
// Windows). A text not ending in a newline yields its tail as a last line.
inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        std::size_t stop = end;
#if defined(_WIN32)
        if (stop > start && text[stop - 1] == '\r')
            --stop;
#endif
        lines.push_back(text.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

constexpr const char* kOk = zupsysodt::layout::kPassedTag;
constexpr const char* kFailed = zupsysodt::layout::kFailedTag;
constexpr std::size_t kVisible = zupsysodt::layout::kLineCharacters;

// A result line as the library writes it, with its newline: the message
// (one that fits), the dot leader and the tag.
inline std::string Line(const std::string& message, const char* tag)
{
    const std::size_t tagLength = std::string(tag).size();
    return message + std::string(kVisible - tagLength - message.size(), '.') +
           tag + "\n";
}

} // namespace zupsysodt_test

#endif
