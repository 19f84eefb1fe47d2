// Windows: the line goes through the C runtime's stream, which translates
// newlines in text mode. A stream in a Unicode mode (_O_WTEXT, _O_U16TEXT,
// _O_U8TEXT) takes only wide characters: narrow bytes written to it come out
// garbled, and the UCRT ends the process for a narrow fputc.
#include "LineOutput.h"

#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

#if !defined(_O_WTEXT)
#  define _O_WTEXT 0x10000
#endif
#if !defined(_O_U16TEXT)
#  define _O_U16TEXT 0x20000
#endif
#if !defined(_O_U8TEXT)
#  define _O_U8TEXT 0x40000
#endif

namespace {

// The C runtime has no query for a descriptor's mode: setting one returns
// the one before, which is set back at once. The caller holds the stream's
// lock.
bool IsUnicodeMode(std::FILE* stream)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return false;
    const int mode = _setmode(fd, _O_BINARY);
    if (mode == -1)
        return false;
    if (mode != _O_BINARY)
        _setmode(fd, mode);
    return (mode & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
}

class StreamLock
{
  public:
    explicit StreamLock(std::FILE* stream) : stream_(stream)
    {
        _lock_file(stream_);
    }
    ~StreamLock() { _unlock_file(stream_); }

    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

  private:
    std::FILE* stream_;
};

} // namespace

void ZUPSysOdtWriteLine(const char* line, std::size_t size)
{
    std::FILE* const stream = stdout;
    const StreamLock lock(stream);
    if (IsUnicodeMode(stream)) {
        ZUPSysOdtWriteWide(stream, line, size);
        return;
    }
    // One call for the line and its newline, so that other writers to
    // stdout never land inside it.
    std::fwrite(line, 1, size, stream);
    std::fflush(stream);
}

void ZUPSysOdtWriteNewLine()
{
    const StreamLock lock(stdout);
    if (IsUnicodeMode(stdout))
        std::fputwc(L'\n', stdout);
    else
        std::fputc('\n', stdout);
}
