// glibc: the line goes to stdout's descriptor with a write of the
// library's own, together with what stdio still holds in its buffer, which
// it shares through glibc's FILE (its fields and <stdio_ext.h>), so that no
// kind of descriptor (pipe, file, terminal, socket), no O_NONBLOCK, short
// write or signal can lose, tear or repeat a byte of it, and no stream
// orientation can change it. Built where the configure step finds what it
// uses (ZUPSYSODT_HAVE_GLIBC_FILE).
#include "LineOutputDirect.h"

#include "LineOutput.h"

#include "ModuleLock.h"

#include <ZUPSysOdtLineLayout.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace zupsysodt {

namespace {

// Set once the process has begun to exit. glibc's exit then flushes and
// unbuffers the streams without waiting for their locks, so other threads
// read stdio's buffer no more: their lines go out alone, and so do their
// empty lines. The exit handlers run before that, on the thread that runs
// exit, which keeps the order of what it prints; this one waits for a line
// under way, up to kExitWait seconds: a thread that jumped out of a check
// (siglongjmp) keeps stdout's lock for ever, which glibc's exit does not
// wait for either.
std::atomic<bool> exiting{false};
thread_local bool runsExit = false;
constexpr int kExitWait = 2;

// Takes stdout's lock within kExitWait seconds, looking every millisecond.
bool LockStdoutToExit()
{
    for (int tries = 0; tries < kExitWait * 1000; ++tries) {
        if (ftrylockfile(stdout) == 0)
            return true;
        const timespec pause{0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    return false;
}

struct ExitWatch
{
    ExitWatch() = default;
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    ~ExitWatch()
    {
        if (LockStdoutToExit()) {
            {
                const LockGuard lock;
                StopReadingStdio();
            }
            funlockfile(stdout);
        } else {
            StopReadingStdio();
        }
    }

    static void StopReadingStdio()
    {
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

// Whether a write to fd was refused because the process is in the
// background of its terminal, which stops background output (TOSTOP): the
// kernel sends SIGTTOU to the process group and, where a handler is
// installed, fails the write with EINTR instead of stopping the job.
// Ignored or blocked, SIGTTOU lets the write through.
bool HeldInBackground(int fd)
{
    const pid_t foreground = ::tcgetpgrp(fd);
    if (foreground < 0 || foreground == ::getpgrp())
        return false;
    termios mode{};
    if (::tcgetattr(fd, &mode) != 0 || (mode.c_lflag & TOSTOP) == 0)
        return false;
    struct sigaction action
    {
    };
    sigset_t blocked;
    return ::sigaction(SIGTTOU, nullptr, &action) == 0 &&
           action.sa_handler != SIG_IGN &&
           ::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
           sigismember(&blocked, SIGTTOU) == 0;
}

// Waits without writing, since each refused write signals the whole process
// group, until the job is in the foreground or the terminal lets it write:
// looks again after 1 ms, then less often, up to every 100 ms.
void WaitForForeground(int fd)
{
    long pause = 1000000;
    while (HeldInBackground(fd)) {
        const timespec wait{0, pause};
        ::nanosleep(&wait, nullptr);
        pause = pause < 50000000 ? pause * 2 : 100000000;
    }
}

// A write under way: the host's bytes that stdio held (still in its
// buffer, which no longer counts them), then the line. Each depth of calls
// on the thread that holds the module lock has one of its own, which only
// that depth fills, so that a call that re-enters (a signal handler that
// reports, or the thread after a siglongjmp out of a call) never writes over
// the one of the call it interrupted: it sends what is left of every open
// one below it before its own line, and the interrupted call, back in its
// loop, finds its write taken over and stops.
struct Flight
{
    unsigned token = 0; // of the call it belongs to; 0 while none is open
    std::FILE* stream = nullptr;
    int fd = -1;
    char* held = nullptr;
    std::size_t heldSize = 0;
    const char* line = nullptr;
    std::size_t lineSize = 0;
    std::size_t written = 0; // of the held bytes, then of the line
    bool together = false;   // in one writev, which a pipe takes whole
    bool heldCopied = false; // held is heldCopy, else stdio's buffer
    // A re-entered call's line, whose frame a siglongjmp may leave.
    char copy[layout::kLineCharacters + 1];
    // The held bytes, where they fit: out of stdio's buffer, which is empty
    // again meanwhile.
    char heldCopy[PIPE_BUF];
};

// Depths beyond the last share the last one.
constexpr int kDepths = 8;
Flight flights[kDepths] ZUPSYSODT_GUARDED_BY(moduleLock);
unsigned lastToken ZUPSYSODT_GUARDED_BY(moduleLock) = 0;

int Depth() ZUPSYSODT_REQUIRES(moduleLock)
{
    return lockDepth < 1         ? 0
           : lockDepth > kDepths ? kDepths - 1
                                 : lockDepth - 1;
}

// Orders the flight's fields against a signal handler on the same thread.
void Fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The error state a failed fwrite leaves, for ferror and fclose to report.
void MarkFailed(std::FILE* stream)
{
    stream->_flags |= _IO_ERR_SEEN;
}

// Moves stdio's start of what it holds, and its read pointers with it, to
// at: stdio then no longer counts the bytes before, and still finds its
// position where it last wrote (so that neither a child forked meanwhile,
// nor a handler's flush, seeks or writes them again).
void StartStdioAt(std::FILE* stream, char* at)
{
    stream->_IO_read_base = at;
    stream->_IO_read_ptr = at;
    stream->_IO_read_end = at;
    stream->_IO_write_base = at;
}

// Takes what stdio holds of a narrow stream for the write f: where it fits
// a pipe's atomic size, copied out of the buffer, which is then empty (in
// one step that a signal handler's own output meanwhile makes fail, and the
// copy is made again); else left in the buffer, which no longer counts it,
// where room is left behind it (a buffer that is full to its end is written
// by stdio first). Either way stdio still finds its position where it last
// wrote, so that neither a child forked meanwhile nor a handler's flush
// seeks, or writes those bytes again.
void TakeHeld(Flight& f, std::FILE* stream)
{
    for (int tries = 0; tries < 4; ++tries) {
        char* const base = stream->_IO_write_base;
        char* end = stream->_IO_write_ptr;
        if (base == nullptr || end <= base)
            return;
        const auto size = static_cast<std::size_t>(end - base);
        if (size <= sizeof f.heldCopy) {
            std::memcpy(f.heldCopy, base, size);
            if (__atomic_compare_exchange_n(&stream->_IO_write_ptr, &end, base,
                                            false, __ATOMIC_RELAXED,
                                            __ATOMIC_RELAXED)) {
                f.held = f.heldCopy;
                f.heldSize = size;
                f.heldCopied = true;
                return;
            }
            continue;
        }
        if (end < stream->_IO_buf_end) {
            f.held = base;
            f.heldSize = size;
            f.heldCopied = false;
            Fence();
            StartStdioAt(stream, end);
            return;
        }
        std::fflush(stream);
        return;
    }
}

// Opens the write of size bytes, after what stdio holds of a narrow stream
// where hold. The write is filled in, then it is open (its token): a
// handler before then sends its own line first.
unsigned Open(Flight& f, std::FILE* stream, int fd, const char* data,
              std::size_t size, bool hold) ZUPSYSODT_REQUIRES(moduleLock)
{
    f.token = 0;
    Fence();
    if (Reentered() && size <= sizeof f.copy) {
        std::memcpy(f.copy, data, size);
        data = f.copy;
    }
    f.stream = stream;
    f.fd = fd;
    f.held = nullptr;
    f.heldSize = 0;
    f.heldCopied = false;
    f.line = data;
    f.lineSize = size;
    f.written = 0;
    if (hold && stream->_IO_write_ptr > stream->_IO_write_base && ReadsStdio())
        TakeHeld(f, stream);
    f.together = f.heldSize + size <= PIPE_BUF;
    if (++lastToken == 0)
        ++lastToken;
    Fence();
    f.token = lastToken;
    Fence();
    return lastToken;
}

// How a write ends.
enum class Ending {
    Sent,
    Failed,  // the held bytes are lost, as stdio drops its buffer then
    Unwound, // a cancel: the held bytes not yet written stay the host's
};

// Puts the held bytes that a cancel left unwritten back in front of what
// stdio holds now, as stdio keeps what its own write did not take: where
// they fit, and (left in the buffer) where nothing moved its start since.
void GiveBackHeld(const Flight& f)
{
    std::FILE* const stream = f.stream;
    const char* const from = f.held + f.written;
    const std::size_t size = f.heldSize - f.written;
    if (!f.heldCopied) {
        if (stream->_IO_write_base == f.held + f.heldSize &&
            stream->_IO_read_end == stream->_IO_write_base)
            StartStdioAt(stream, const_cast<char*>(from));
        return;
    }
    char* const base = stream->_IO_write_base;
    char* const end = stream->_IO_write_ptr;
    if (base == nullptr || end < base ||
        static_cast<std::size_t>(stream->_IO_buf_end - end) < size)
        return;
    std::memmove(base + size, base, static_cast<std::size_t>(end - base));
    std::memcpy(base, from, size);
    stream->_IO_write_ptr = end + size;
}

// Closes the write. The descriptor's position moved past stdio's record of
// it, which ftell then asks for anew.
void Close(Flight& f, Ending ending) ZUPSYSODT_REQUIRES(moduleLock)
{
    std::FILE* const stream = f.stream;
    if (ending == Ending::Unwound && f.written < f.heldSize)
        GiveBackHeld(f);
    stream->_offset = -1; // unknown, as _IO_pos_BAD
    if (ending != Ending::Sent)
        MarkFailed(stream);
    Fence();
    f.token = 0;
}

// Writes what is left of the open write: goes on after a short write or a
// signal, and waits while a non-blocking descriptor is full or a terminal
// holds the job in the background. False on any other failure; true also
// once a re-entered call has taken the write over.
bool Send(Flight& f, unsigned token) ZUPSYSODT_REQUIRES(moduleLock)
{
    for (;;) {
        Fence();
        if (f.token != token)
            return true;
        const std::size_t done = f.written;
        const std::size_t total = f.heldSize + f.lineSize;
        if (done >= total)
            return true;
        iovec parts[2];
        int count = 0;
        if (done < f.heldSize) {
            parts[count++] = {f.held + done, f.heldSize - done};
            if (f.together)
                parts[count++] = {const_cast<char*>(f.line), f.lineSize};
        } else {
            parts[count++] = {const_cast<char*>(f.line) + (done - f.heldSize),
                              total - done};
        }
        const ssize_t wrote =
            count == 1 ? ::write(f.fd, parts[0].iov_base, parts[0].iov_len)
                       : ::writev(f.fd, parts, count);
        const int error = errno;
        Fence();
        if (f.token != token)
            return true;
        if (wrote > 0) {
            f.written = done + static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && error == EINTR) {
            WaitForForeground(f.fd);
        } else if (wrote < 0 && WouldBlock(error)) {
            pollfd ready{f.fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
            if (ready.revents & POLLNVAL)
                return false;
        } else {
            return false;
        }
    }
}

// Sends the rest of the writes that the calls this one interrupted left
// open, the outermost first.
void TakeOver() ZUPSYSODT_REQUIRES(moduleLock)
{
    // Beyond the last depth, the calls below share this call's own.
    const int own = Depth();
    const int last = lockDepth > kDepths ? own : own - 1;
    for (int below = 0; below <= last; ++below) {
        Flight& f = flights[below];
        Fence();
        const unsigned token = f.token;
        if (token == 0)
            continue;
        const bool sent = Send(f, token);
        if (f.token == token)
            Close(f, sent ? Ending::Sent : Ending::Failed);
    }
}

// Closes the write of a call that a cancel unwinds, unless a re-entered
// call took it over.
class Unwinding
{
  public:
    Unwinding(Flight& f, unsigned token) : f_(f), token_(token) {}
    ~Unwinding() ZUPSYSODT_REQUIRES(moduleLock)
    {
        if (f_.token == token_)
            Close(f_, Ending::Unwound);
    }
    Unwinding(const Unwinding&) = delete;
    Unwinding& operator=(const Unwinding&) = delete;

  private:
    Flight& f_;
    unsigned token_;
};

// Writes size bytes, after what stdio holds of a narrow stream where hold:
// in one writev where both fit in PIPE_BUF, else the host's bytes first.
void Write(std::FILE* stream, int fd, const char* data, std::size_t size,
           bool hold) ZUPSYSODT_REQUIRES(moduleLock)
{
    Flight& f = flights[Depth()];
    const unsigned token = Open(f, stream, fd, data, size, hold);
    const Unwinding unwinding(f, token);
    const bool sent = Send(f, token);
    if (f.token == token)
        Close(f, sent ? Ending::Sent : Ending::Failed);
}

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

// A wide stream's characters are converted as stdio flushes them: its
// flush goes first, and what a failed one drops is the host's.
void SendAfterWide(std::FILE* stream, int fd, const char* data,
                   std::size_t size) ZUPSYSODT_REQUIRES(moduleLock)
{
    if (ReadsStdio() && __fpending(stream) > 0)
        std::fflush(stream);
    Write(stream, fd, data, size, false);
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
    // Unbuffered: glibc's one-byte buffer writes at once. The room is what
    // is left behind the start of what stdio holds.
    return size > 1 && stream->_IO_write_ptr < stream->_IO_write_end;
}

// Whether the library writes to the descriptor itself: one there is, and
// its position is the stream's (or stdio is no more to be read).
bool WritesItself(std::FILE* stream, int fd)
{
    return fd >= 0 && (!ReadsStdio() || InStep(stream));
}

// The descriptor the call writes to itself, after what a call it
// interrupted left; -1 where stdio must write.
int OwnDescriptor(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock)
{
    if (Reentered())
        TakeOver();
    const int fd = fileno(stream);
    return WritesItself(stream, fd) ? fd : -1;
}

} // namespace

bool WriteLineDirect(std::FILE* stream, const char* line, std::size_t size)
{
    const int fd = OwnDescriptor(stream);
    if (fd < 0)
        return false;
    if (IsWide(stream))
        SendAfterWide(stream, fd, line, size);
    else
        Write(stream, fd, line, size, true);
    return true;
}

bool WriteNewLineDirect(std::FILE* stream)
{
    const int fd = OwnDescriptor(stream);
    if (fd < 0)
        return false;
    if (IsWide(stream))
        SendAfterWide(stream, fd, "\n", 1);
    else if (KeepsAByte(stream, fd))
        putc_unlocked('\n', stream);
    else
        Write(stream, fd, "\n", 1, true);
    return true;
}

} // namespace zupsysodt
