// POSIX. On glibc the line goes to stdout's descriptor with a write of the
// library's own, together with what stdio still holds, so that no kind of
// descriptor (pipe, file, terminal, socket), no O_NONBLOCK, short write or
// signal can lose, tear or repeat a byte of it, and no stream orientation
// can change it. Other C libraries keep their buffer to themselves: there
// stdio writes the line.
#include "LineOutput.h"

#include "ModuleLock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#if defined(__GLIBC__)
#  include <poll.h>
#  include <stdio_ext.h>
#  include <sys/uio.h>
#  include <unistd.h>
#endif

namespace zupsysodt {

// glibc's stream lock sleeps at once when it is taken; a line's hold is
// short, so a few tries first save most hand-overs the wake-up.
void LockStream(std::FILE* stream)
{
    for (int i = 0; i < 100; ++i)
        if (ftrylockfile(stream) == 0)
            return;
    flockfile(stream);
}

void UnlockStream(std::FILE* stream)
{
    funlockfile(stream);
}

namespace {

bool IsWide(std::FILE* stream)
{
    return std::fwide(stream, 0) > 0;
}

#if defined(__GLIBC__)

// Set once the process has begun to exit. glibc's exit then flushes and
// unbuffers the streams without waiting for their locks, so stdio's buffer
// is read here no more: a line goes out alone, and so does an empty line.
// The exit handlers run before that; this one waits for a line under way.
std::atomic<bool> exiting{false};

struct ExitWatch
{
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch()
    {
        const LockGuard lock;
        exiting.store(true);
    }
} exitWatch;

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Writes every byte of the parts: goes on after a short write or a signal,
// and waits while a non-blocking descriptor is full. False on any other
// failure.
bool WriteAll(int fd, iovec* parts, int count)
{
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        const ssize_t written =
            count == 1 ? ::write(fd, parts->iov_base, parts->iov_len)
                       : ::writev(fd, parts, count);
        if (written > 0) {
            std::size_t done = static_cast<std::size_t>(written);
            for (; count > 0 && done >= parts->iov_len; ++parts, --count)
                done -= parts->iov_len;
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + done;
                parts->iov_len -= done;
            }
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && WouldBlock(errno)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
            if (ready.revents & POLLNVAL)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// The error state a failed fwrite leaves, for ferror and fclose to report.
void MarkFailed(std::FILE* stream)
{
    stream->_flags |= _IO_ERR_SEEN;
}

// Writes what stdio holds of a narrow stream and then the bytes, in one
// writev. stdio's buffer is emptied first (its bytes stay in place while the
// stream's lock is held), so that a child forked meanwhile has none of them
// to write again.
void SendAfterPending(std::FILE* stream, int fd, const char* data,
                      std::size_t size)
{
    const bool fromStdio = !exiting.load();
    iovec parts[2] = {{fromStdio ? stream->_IO_write_base : nullptr,
                       fromStdio ? __fpending(stream) : 0},
                      {const_cast<char*>(data), size}};
    if (parts[0].iov_len > 0)
        __fpurge(stream);
    if (!WriteAll(fd, parts, 2))
        MarkFailed(stream);
}

// A wide stream's characters are converted as stdio flushes them: its
// flush goes first, and what a failed one drops is the host's.
void SendAfterWide(std::FILE* stream, int fd, const char* data,
                   std::size_t size)
{
    if (!exiting.load() && __fpending(stream) > 0)
        std::fflush(stream);
    iovec part{const_cast<char*>(data), size};
    if (!WriteAll(fd, &part, 1))
        MarkFailed(stream);
}

// Whether stdio keeps one more byte without writing: a fully buffered
// stream with room. A stream without a buffer yet gets one as it is first
// written, line buffered for a terminal. A byte stdio writes at once could
// be dropped by its flush (on EINTR or EAGAIN).
bool KeepsAByte(std::FILE* stream, int fd)
{
    if (exiting.load() || __flbf(stream))
        return false;
    const std::size_t size = __fbufsize(stream);
    if (size == 0)
        return ::isatty(fd) == 0;
    return __fpending(stream) < size;
}

#endif

} // namespace

void WriteLine(std::FILE* stream, const char* line, std::size_t size)
{
#if defined(__GLIBC__)
    const int fd = fileno(stream);
    if (fd >= 0) {
        if (IsWide(stream))
            SendAfterWide(stream, fd, line, size);
        else
            SendAfterPending(stream, fd, line, size);
        return;
    }
#endif
    // No descriptor (a memory stream), or no way into stdio's buffer.
    WriteThroughStdio(stream, line, size, IsWide(stream));
}

void WriteNewLine(std::FILE* stream)
{
#if defined(__GLIBC__)
    const int fd = fileno(stream);
    if (fd >= 0) {
        if (IsWide(stream))
            SendAfterWide(stream, fd, "\n", 1);
        else if (KeepsAByte(stream, fd))
            putc_unlocked('\n', stream);
        else
            SendAfterPending(stream, fd, "\n", 1);
        return;
    }
#endif
    NewLineThroughStdio(stream, IsWide(stream));
}

} // namespace zupsysodt
