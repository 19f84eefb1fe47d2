// POSIX. On glibc the line goes to stdout's descriptor with a write of the
// library's own, together with what stdio still holds, so that no kind of
// descriptor (pipe, file, terminal, socket), no O_NONBLOCK, short write or
// signal can lose, tear or repeat a byte of it, and no stream orientation
// can change it. Other C libraries keep their buffer to themselves: there
// stdio writes the line.
#include "LineOutput.h"
#include "StreamLock.h"

#include "ModuleLock.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>

#if defined(__GLIBC__)
#  include <climits>
#  include <cstring>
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
// unbuffers the streams without waiting for their locks, so other threads
// read stdio's buffer no more: their lines go out alone, and so do their
// empty lines. The exit handlers run before that, on the thread that runs
// exit, which keeps the order of what it prints; this one waits for a line
// under way.
std::atomic<bool> exiting{false};
thread_local bool runsExit = false;

struct ExitWatch
{
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch()
    {
        const LockGuard lock;
        runsExit = true;
        exiting.store(true);
    }
} exitWatch;

bool ReadsStdio()
{
    return runsExit || !exiting.load();
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK;
}

// Writes every byte of the parts: goes on after a short write or a signal,
// and waits while a non-blocking descriptor is full. False on any other
// failure. written counts the bytes as they go.
bool WriteAll(int fd, iovec* parts, int count, std::size_t& written)
{
    while (count > 0) {
        if (parts->iov_len == 0) {
            ++parts;
            --count;
            continue;
        }
        const ssize_t wrote = count == 1
                                  ? ::write(fd, parts->iov_base, parts->iov_len)
                                  : ::writev(fd, parts, count);
        if (wrote > 0) {
            std::size_t done = static_cast<std::size_t>(wrote);
            written += done;
            for (; count > 0 && done >= parts->iov_len; ++parts, --count)
                done -= parts->iov_len;
            if (count > 0) {
                parts->iov_base = static_cast<char*>(parts->iov_base) + done;
                parts->iov_len -= done;
            }
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && WouldBlock(errno)) {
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

// What stdio holds of a narrow stream, taken out of its buffer for a write
// of the library's. The buffer is emptied first (its bytes stay in place
// while the stream's lock is held), so that a child forked meanwhile has
// none of them to write again. A cancel that unwinds the write puts back
// what is still unwritten, as stdio keeps what its own write did not take.
class HostBytes
{
  public:
    explicit HostBytes(std::FILE* stream)
        : stream_(stream), base_(stream->_IO_write_base),
          size_(ReadsStdio() ? __fpending(stream) : 0)
    {
        if (size_ > 0)
            __fpurge(stream);
    }
    ~HostBytes()
    {
        if (done_ || written >= size_)
            return;
        const std::size_t left = size_ - written;
        std::memmove(base_, base_ + written, left);
        stream_->_IO_write_ptr = base_ + left;
    }
    HostBytes(const HostBytes&) = delete;
    HostBytes& operator=(const HostBytes&) = delete;

    char* Data() const { return base_; }
    std::size_t Size() const { return size_; }
    void Done() { done_ = true; }

    std::size_t written = 0; // of these bytes and what follows them

  private:
    std::FILE* stream_;
    char* base_;
    std::size_t size_;
    bool done_ = false;
};

// Whether the descriptor's position is the stream's: nothing read ahead,
// and stdio's pending bytes, if any, start where it last wrote. Otherwise
// (a stream the host reads, or repositioned inside what it read) stdio
// seeks before it writes.
bool InStep(std::FILE* stream)
{
    return stream->_IO_read_ptr == stream->_IO_read_end &&
           (stream->_IO_write_base == nullptr ||
            stream->_IO_write_base == stream->_IO_read_end);
}

// Writes what stdio holds of a narrow stream and then the bytes: in one
// writev where both fit in PIPE_BUF, which a pipe takes whole, else the
// host's bytes first. The descriptor's position moves past stdio's record
// of it, which ftell then asks for anew.
void SendAfterPending(std::FILE* stream, int fd, const char* data,
                      std::size_t size)
{
    HostBytes host(stream);
    iovec parts[2] = {{host.Data(), host.Size()},
                      {const_cast<char*>(data), size}};
    bool sent;
    if (host.Size() + size <= PIPE_BUF) {
        sent = WriteAll(fd, parts, 2, host.written);
    } else {
        sent = WriteAll(fd, &parts[0], 1, host.written) &&
               WriteAll(fd, &parts[1], 1, host.written);
    }
    host.Done();
    stream->_offset = -1; // unknown, as _IO_pos_BAD
    if (!sent)
        MarkFailed(stream);
}

// A wide stream's characters are converted as stdio flushes them: its
// flush goes first, and what a failed one drops is the host's.
void SendAfterWide(std::FILE* stream, int fd, const char* data,
                   std::size_t size)
{
    if (ReadsStdio() && __fpending(stream) > 0)
        std::fflush(stream);
    iovec part{const_cast<char*>(data), size};
    std::size_t written = 0;
    if (!WriteAll(fd, &part, 1, written))
        MarkFailed(stream);
    stream->_offset = -1;
}

// Whether stdio keeps one more byte without writing: a fully buffered
// byte stream with room. A stream without a buffer yet gets one as it is
// first written, line buffered for a terminal. A byte stdio writes at once
// could be dropped by its flush (on EINTR or EAGAIN), and one put into a
// stream that stdio has not written yet would orient it.
bool KeepsAByte(std::FILE* stream, int fd)
{
    if (!ReadsStdio() || __flbf(stream) || std::fwide(stream, 0) == 0)
        return false;
    const std::size_t size = __fbufsize(stream);
    if (size == 0)
        return ::isatty(fd) == 0;
    // Unbuffered: glibc's one-byte buffer writes at once.
    return size > 1 && __fpending(stream) < size;
}

// Whether the library writes to the descriptor itself: one there is, and
// its position is the stream's (or stdio is no more to be read).
bool WritesItself(std::FILE* stream, int fd)
{
    return fd >= 0 && (!ReadsStdio() || InStep(stream));
}

#endif

} // namespace

void WriteLine(std::FILE* stream, const char* line, std::size_t size)
{
#if defined(__GLIBC__)
    const int fd = fileno(stream);
    if (WritesItself(stream, fd)) {
        if (IsWide(stream))
            SendAfterWide(stream, fd, line, size);
        else
            SendAfterPending(stream, fd, line, size);
        return;
    }
#endif
    // No descriptor (a memory stream), a position only stdio knows, or no
    // way into stdio's buffer.
    WriteThroughStdio(stream, line, size, IsWide(stream));
}

void WriteNewLine(std::FILE* stream)
{
#if defined(__GLIBC__)
    const int fd = fileno(stream);
    if (WritesItself(stream, fd)) {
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
