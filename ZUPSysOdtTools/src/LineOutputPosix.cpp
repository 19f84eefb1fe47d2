// POSIX: the line goes to stdout's descriptor with one write(2) of its own,
// behind whatever stdio still holds, so that neither a wide-oriented stream
// nor a non-blocking descriptor can cost it.
#include "LineOutput.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>

#include <poll.h>
#include <unistd.h>

#if !defined(PIPE_BUF)
#  define PIPE_BUF 512
#endif

#if __has_include(<stdio_ext.h>)
#  include <stdio_ext.h>
#  define ZUPSYSODT_HAVE_FPENDING 1
#endif

namespace {

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Writes every byte; when the descriptor is non-blocking and full, waits
// until it can take more. Gives up on any other failure.
void WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && WouldBlock(errno)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return;
            if (ready.revents & POLLNVAL)
                return;
        } else {
            return;
        }
    }
}

bool IsWide(std::FILE* stream)
{
    return std::fwide(stream, 0) > 0;
}

// Holds a stream's own lock, as the host's stdio calls take it.
class StreamLock
{
  public:
    explicit StreamLock(std::FILE* stream) : stream_(stream)
    {
        flockfile(stream_);
    }
    ~StreamLock() { funlockfile(stream_); }

    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

  private:
    std::FILE* stream_;
};

// Keeps the host's errno as it was.
class ErrnoKeeper
{
  public:
    ErrnoKeeper() : saved_(errno) {}
    ~ErrnoKeeper() { errno = saved_; }

    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

  private:
    int saved_;
};

} // namespace

void ZUPSysOdtWriteLine(const char* line, std::size_t size)
{
    std::FILE* const stream = stdout;
    const ErrnoKeeper keepErrno;
    const StreamLock lock(stream);
    const bool wide = IsWide(stream);
#if defined(ZUPSYSODT_HAVE_FPENDING)
    const int fd = fileno(stream);
    if (fd >= 0) {
        const std::size_t pending = __fpending(stream);
        if (pending == 0) {
            WriteAll(fd, line, size);
            return;
        }
        // Bytes before the line (the host's, or an empty line) go out with
        // it in one write when all of it fits stdio's buffer and one atomic
        // pipe write. When that write found a non-blocking pipe full, it took
        // nothing, and the line is written again.
        std::size_t room = __fbufsize(stream);
        if (room > PIPE_BUF)
            room = PIPE_BUF;
        if (!wide && pending + size <= room) {
            errno = 0;
            std::fwrite(line, 1, size, stream);
            std::fflush(stream);
            if (WouldBlock(errno))
                WriteAll(fd, line, size);
            return;
        }
        // Otherwise what stdio holds goes first; what a failed flush drops is
        // the host's.
        std::fflush(stream);
        WriteAll(fd, line, size);
        return;
    }
#endif
    // No descriptor (a memory stream), or no way to ask stdio what it holds.
    if (wide) {
        ZUPSysOdtWriteWide(stream, line, size);
    } else {
        std::fwrite(line, 1, size, stream);
        std::fflush(stream);
    }
}

void ZUPSysOdtWriteNewLine()
{
    const ErrnoKeeper keepErrno;
    const StreamLock lock(stdout);
    if (IsWide(stdout))
        std::fputwc(L'\n', stdout);
    else
        std::fputc('\n', stdout);
}
