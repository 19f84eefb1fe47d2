// glibc: the line goes to stdout's descriptor with a write of the
// library's own, together with what stdio still holds in its buffer, which
// it shares through glibc's FILE (its fields and <stdio_ext.h>), so that no
// kind of descriptor (pipe, file, terminal, socket), no O_NONBLOCK, short
// write or signal can lose, tear or repeat a byte of it, and no stream
// orientation can change it; and under contention, lines handed over by
// the threads that wait and written in batches by one. Built where the
// configure step finds what it uses (ZUPSYSODT_HAVE_GLIBC_FILE).
#include "LineOutputDirect.h"

#include "LineOutput.h"
#include "ModuleLock.h"
#include "ResultLine.h"
#include "WriteCall.h"

#include <ZUPSysOdtLineLayout.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <linux/futex.h>
#include <poll.h>
#include <pthread.h>
#include <stdio_ext.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

namespace zupsysodt {

alignas(64) std::atomic<void*> linesHandedOver{nullptr};
std::size_t threadsToWake = 0;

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

constexpr std::size_t kLineSize = layout::kLineCharacters + 1;
// Whole lines that one write of at most PIPE_BUF takes, which a pipe takes
// whole.
constexpr std::size_t kBatchLines = PIPE_BUF / kLineSize;

// A line that a thread hands over, under contention, to the thread that
// writes it with others (HandLineOver). Static, so that a line that a
// siglongjmp leaves waiting dangles nowhere.
struct alignas(64) Slot
{
    std::atomic<std::uint32_t> state{0};
    Slot* next = nullptr;
    std::FILE* stream = nullptr;
    char line[kLineSize];
};

// A slot's states; kParked is added while its thread sleeps on the state,
// kAbandoned where a cancel unwound its thread before the line was done.
constexpr std::uint32_t kFree = 0;
constexpr std::uint32_t kOwned = 1;  // taken, the line not handed over yet
constexpr std::uint32_t kQueued = 2; // handed over, waiting to be written
constexpr std::uint32_t kDone = 3;   // written, or lost with the stream
constexpr std::uint32_t kRetry = 4;  // given back unwritten (a cancel)
constexpr std::uint32_t kParked = 8;
constexpr std::uint32_t kAbandoned = 16;

bool Finished(std::uint32_t state)
{
    state &= ~(kParked | kAbandoned);
    return state == kDone || state == kRetry;
}

// The threads whose lines were finished while they slept, to wake once the
// locks are let go (HandOverWakes takes them).
Slot* toWake[64] ZUPSYSODT_GUARDED_BY(moduleLock);

// Gives the slot's line its end: written (kDone) or given back (kRetry).
void Complete(Slot* slot, std::uint32_t state) ZUPSYSODT_REQUIRES(moduleLock)
{
    const std::uint32_t was = slot->state.exchange(state);
    if ((was & kAbandoned) != 0)
        slot->state.store(kFree, std::memory_order_release);
    else if ((was & kParked) != 0 &&
             threadsToWake < sizeof toWake / sizeof toWake[0])
        toWake[threadsToWake++] = slot;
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
    // A batch of lines handed over (line is null then, and lineSize their
    // sum): their slots, each a whole line. The count is taken and cleared
    // in one step, so that of the call's close and a handler's close of the
    // same write only one finishes the batch.
    std::atomic<std::size_t> batchCount{0};
    Slot* batch[kBatchLines];
    // What the write's system call sends, read by the kernel as the call
    // begins: once the write is closed, each part points nowhere, so that a
    // call that a handler interrupted right before its system call (or
    // that the kernel restarts after the handler, SA_RESTART) and whose
    // write the handler sent meanwhile sends nothing (EFAULT).
    iovec parts[1 + kBatchLines];
    int partCount = 0;
    // Its system call, whose result a handler that lands as it returns
    // learns before the call counts it.
    WriteCall call;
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
inline __attribute__((always_inline)) unsigned
Open(Flight& f, std::FILE* stream, int fd, const char* data, std::size_t size,
     bool hold) ZUPSYSODT_REQUIRES(moduleLock)
{
    f.token = 0;
    Fence();
    if (Reentered() && data != nullptr && size <= sizeof f.copy) {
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
    f.call.attempt = 0;
    if (hold && stream->_IO_write_ptr > stream->_IO_write_base && ReadsStdio())
        TakeHeld(f, stream);
    f.together = f.heldSize + size <= PIPE_BUF;
    // Read once: a handler that lands before the write is open writes its
    // own line with the next token, which this call must not take for its
    // own (it would find its write taken over, and send nothing).
    unsigned token = lastToken + 1;
    if (token == 0)
        token = 1;
    lastToken = token;
    Fence();
    f.token = token;
    Fence();
    return token;
}

// Opens the write of a batch of lines handed over, as Open does a line.
unsigned OpenBatch(Flight& f, std::FILE* stream, int fd, Slot* const* batch,
                   std::size_t count) ZUPSYSODT_REQUIRES(moduleLock)
{
    f.token = 0;
    Fence();
    for (std::size_t i = 0; i < count; ++i)
        f.batch[i] = batch[i];
    f.batchCount.store(count, std::memory_order_relaxed);
    return Open(f, stream, fd, nullptr, count * kLineSize, true);
}

// How a write ends.
enum class Ending {
    Sent,
    Failed,  // the held bytes are lost, as stdio drops its buffer then
    Unwound, // a cancel: the held bytes not yet written stay the host's
};

// The lines of a batch: written, or lost with the stream; a cancel gives
// back those it left unbegun, which their threads hand over again. A line
// begun counts as written, torn as a call's own line would be.
void FinishBatch(Flight& f, Ending ending) ZUPSYSODT_REQUIRES(moduleLock)
{
    const std::size_t count =
        f.batchCount.exchange(0, std::memory_order_relaxed);
    Fence();
    std::size_t start = f.heldSize;
    for (std::size_t i = 0; i < count; ++i, start += kLineSize)
        Complete(f.batch[i], ending == Ending::Unwound && f.written <= start
                                 ? kRetry
                                 : kDone);
}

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
    if (f.batchCount.load(std::memory_order_relaxed) != 0)
        FinishBatch(f, ending);
    for (int i = 0; i < f.partCount; ++i)
        f.parts[i].iov_base = nullptr;
    f.call.attempt = 0;
    Fence();
    f.token = 0;
}

// The parts of a batch's write left after done bytes: the held bytes (and
// the lines, where together), else the lines from where the write stopped.
int BatchParts(const Flight& f, std::size_t done, iovec* parts)
    ZUPSYSODT_REQUIRES(moduleLock)
{
    int count = 0;
    std::size_t skip = 0;
    if (done < f.heldSize)
        parts[count++] = {f.held + done, f.heldSize - done};
    else
        skip = done - f.heldSize;
    if (done < f.heldSize && !f.together)
        return count;
    const std::size_t lines = f.batchCount.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < lines; ++i) {
        if (skip >= kLineSize) {
            skip -= kLineSize;
            continue;
        }
        parts[count++] = {f.batch[i]->line + skip, kLineSize - skip};
        skip = 0;
    }
    return count;
}

// What of the open write was sent: its count, with what its system call
// under way sent, where a call that this one interrupted made it and has
// not counted it yet.
inline __attribute__((always_inline)) std::size_t Counted(Flight& f)
    ZUPSYSODT_REQUIRES(moduleLock)
{
    const long result = InterruptedResult(f.call);
    if (result > 0) {
        const std::size_t upto = f.call.from + static_cast<std::size_t>(result);
        if (upto > f.written && upto <= f.heldSize + f.lineSize)
            f.written = upto;
    }
    return f.written;
}

// Writes what is left of the open write: goes on after a short write or a
// signal, and waits while a non-blocking descriptor is full or a terminal
// holds the job in the background. False on any other failure; true also
// once a re-entered call has taken the write over.
template <bool kBatch>
bool SendParts(Flight& f, unsigned token) ZUPSYSODT_REQUIRES(moduleLock)
{
    for (;;) {
        // Other threads' lines are never written by a write that a cancel
        // can end: glibc acts on a cancel as its wrapper returns, also
        // after the write was done, and what was written would be unknown,
        // so that a line given back came twice. A batch waits for room in
        // poll, where a cancel writes nothing, then writes with the system
        // call itself.
        if (kBatch) {
            pollfd room{f.fd, POLLOUT, 0};
            ::poll(&room, 1, -1);
        }
        Fence();
        if (f.token != token)
            return true;
        const std::size_t done = Counted(f);
        const std::size_t total = f.heldSize + f.lineSize;
        if (done >= total)
            return true;
        iovec* const parts = f.parts;
        int count = 0;
        if (kBatch) {
            count = BatchParts(f, done, parts);
        } else if (done < f.heldSize) {
            parts[count++] = {f.held + done, f.heldSize - done};
            if (f.together)
                parts[count++] = {const_cast<char*>(f.line), f.lineSize};
        } else {
            parts[count++] = {const_cast<char*>(f.line) + (done - f.heldSize),
                              total - done};
        }
        if (count > f.partCount)
            f.partCount = count;
        // A handler that sent the write while its parts were filled in
        // leaves them to be filled in again, which must not go out.
        Fence();
        if (f.token != token)
            return true;
        const long wrote = Writev(f.call, done, f.fd, parts, count, !kBatch);
        // (Of a write that a handler closed meanwhile, the count is read no
        // more.)
        if (wrote > 0)
            f.written = done + static_cast<std::size_t>(wrote);
        const int error = wrote < 0 ? static_cast<int>(-wrote) : 0;
        Fence();
        if (f.token != token)
            return true;
        if (wrote > 0) {
            if (f.written >= total)
                return true;
            continue;
        }
        if (wrote < 0 && error == EINTR) {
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

bool Send(Flight& f, unsigned token) ZUPSYSODT_REQUIRES(moduleLock)
{
    return SendParts<false>(f, token);
}

bool SendBatch(Flight& f, unsigned token) ZUPSYSODT_REQUIRES(moduleLock)
{
    return SendParts<true>(f, token);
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
        const bool sent = f.batchCount.load(std::memory_order_relaxed) != 0
                              ? SendBatch(f, token)
                              : Send(f, token);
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

// Writes lines handed over, at most kBatchLines, after what stdio holds:
// in one writev where all fit in PIPE_BUF, else the host's bytes first.
void WriteBatch(std::FILE* stream, int fd, Slot* const* batch,
                std::size_t count) ZUPSYSODT_REQUIRES(moduleLock)
{
    Flight& f = flights[Depth()];
    const unsigned token = OpenBatch(f, stream, fd, batch, count);
    const Unwinding unwinding(f, token);
    const bool sent = SendBatch(f, token);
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

// Whether stdout's lock is this call's alone: glibc's stream lock (a word,
// a count and its owner, as flockfile keeps them) tells a call that took
// stdout's lock itself (count 1) from one inside a group of the host's
// (flockfile around the check: 2 or more). The layout is checked once, at
// load, against what flockfile does; where it does not hold, no call that
// got the lock at once writes other threads' lines.
struct StreamLockLayout
{
    int word;
    int count;
    void* owner;
};

const volatile StreamLockLayout* LockOf(std::FILE* stream)
{
    return static_cast<const volatile StreamLockLayout*>(
        static_cast<void*>(stream->_lock));
}

bool LayoutHolds()
{
    std::FILE* const stream = stdout;
    if (stream == nullptr || stream->_lock == nullptr)
        return false;
    const volatile StreamLockLayout* const lock = LockOf(stream);
    void* const self = reinterpret_cast<void*>(pthread_self());
    flockfile(stream);
    const bool once =
        lock->word != 0 && lock->count == 1 && lock->owner == self;
    flockfile(stream);
    const bool twice = lock->count == 2 && lock->owner == self;
    funlockfile(stream);
    funlockfile(stream);
    return once && twice && lock->owner != self;
}

const bool layoutHolds = LayoutHolds();

bool HoldsStreamAlone(std::FILE* stream)
{
    if (!layoutHolds || stream->_lock == nullptr)
        return false;
    const volatile StreamLockLayout* const lock = LockOf(stream);
    return lock->count == 1 &&
           lock->owner == reinterpret_cast<void*>(pthread_self());
}

// Lines handed over under contention. A call whose first try of stdout's
// lock fails formats its line into a slot of its own, pushes the slot on a
// list and waits on it. One waiter at a time (the candidate) queues for
// stdout's lock; once it holds both locks it writes every line on the list,
// oldest first, in writes of whole lines of at most PIPE_BUF after what
// stdio holds, and wakes their threads. A call that got the lock at once
// writes them too, after its own line, where the lock is its alone.
//
// A thread that had to wait for stdout's lock did not hold it before (the
// lock is recursive), so it holds it at depth 1, outside any group of the
// host's: only there are other threads' lines written.
Slot slots[64];
// Whether a waiter queues for stdout's lock. Each thread that sets it
// clears it once it holds the locks, before it takes the list: a line
// pushed before the set flag was seen is on the list that thread takes.
alignas(64) std::atomic<bool> candidate{false};
std::atomic<unsigned> nextHint{0};
thread_local unsigned slotHint = nextHint.fetch_add(7);
// Set while the thread waits in HandLineOver: a signal handler that
// reports meanwhile, or a call after a siglongjmp out of a wait, finds it.
thread_local bool handing = false;

// How long a waiter spins on its slot (pause instructions: some
// microseconds, about two batches' writes), then how long it sleeps on it
// before it queues for stdout's lock itself (a candidate that a siglongjmp
// took away never takes the list).
constexpr int kSpins = 2000;
constexpr long kSleepNanoseconds = 5000000;

void Pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

long Futex(std::atomic<std::uint32_t>* word, int op, std::uint32_t value,
           const timespec* timeout)
{
    return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), op,
                     value, timeout, nullptr, 0);
}

Slot* TakeSlot()
{
    const std::size_t count = sizeof slots / sizeof slots[0];
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = slots[(slotHint + i) % count];
        std::uint32_t free = kFree;
        if (slot.state.load(std::memory_order_relaxed) == kFree &&
            slot.state.compare_exchange_strong(free, kOwned,
                                               std::memory_order_acquire)) {
            slotHint = static_cast<unsigned>((slotHint + i) % count);
            return &slot;
        }
    }
    return nullptr;
}

void HandOver(Slot* slot)
{
    slot->state.store(kQueued, std::memory_order_relaxed);
    void* head = linesHandedOver.load(std::memory_order_relaxed);
    do
        slot->next = static_cast<Slot*>(head);
    while (!linesHandedOver.compare_exchange_weak(head, slot));
}

// The lines handed over so far, oldest first.
std::size_t TakeList(Slot** taken, std::size_t room)
{
    Slot* list = static_cast<Slot*>(linesHandedOver.exchange(nullptr));
    std::size_t count = 0;
    for (; list != nullptr && count < room; list = list->next)
        taken[count++] = list;
    for (std::size_t i = 0; i < count / 2; ++i) {
        Slot* const swap = taken[i];
        taken[i] = taken[count - 1 - i];
        taken[count - 1 - i] = swap;
    }
    return count;
}

// The lines taken off the list and not yet in a batch: given back, where a
// cancel unwinds the batch before them.
class Untaken
{
  public:
    Untaken(Slot** taken, std::size_t count) : taken_(taken), count_(count) {}
    ~Untaken() ZUPSYSODT_REQUIRES(moduleLock)
    {
        for (; next < count_; ++next)
            Complete(taken_[next], kRetry);
    }
    Untaken(const Untaken&) = delete;
    Untaken& operator=(const Untaken&) = delete;

    std::size_t next = 0;

  private:
    Slot** taken_;
    std::size_t count_;
};

// The line of the call that writes the lines handed over, first in its
// first batch: a copy, so that the batch is all slots.
Slot ownLine ZUPSYSODT_GUARDED_BY(moduleLock);

// Holding both locks at depth 1: writes the lines handed over, in batches,
// after line (the call's own, of kLineSize bytes) where given; a line for a
// stream other than this one (the host changed stdout) goes back to its
// thread, which writes it itself.
void WriteHandedOver(std::FILE* stream, const char* line = nullptr)
    ZUPSYSODT_REQUIRES(moduleLock)
{
    Slot* taken[1 + sizeof slots / sizeof slots[0]];
    std::size_t count = 0;
    if (line != nullptr) {
        std::memcpy(ownLine.line, line, kLineSize);
        taken[count++] = &ownLine;
    }
    count += TakeList(taken + count, sizeof slots / sizeof slots[0]);
    Untaken untaken(taken, count);
    while (untaken.next < count) {
        Slot* batch[kBatchLines];
        std::size_t lines = 0;
        for (; untaken.next < count && lines < kBatchLines; ++untaken.next) {
            Slot* const slot = taken[untaken.next];
            if (slot != &ownLine && slot->stream != stream)
                Complete(slot, kRetry);
            else
                batch[lines++] = slot;
        }
        if (lines == 0)
            continue;
        const int fd = OwnDescriptor(stream);
        if (fd >= 0 && !IsWide(stream)) {
            WriteBatch(stream, fd, batch, lines);
            continue;
        }
        // Where stdio writes, or a wide stream: a line at a time, as each
        // call would.
        for (std::size_t i = 0; i < lines; ++i) {
            if (fd >= 0)
                SendAfterWide(stream, fd, batch[i]->line, kLineSize);
            else
                WriteThroughStdio(stream, batch[i]->line, kLineSize,
                                  IsWide(stream));
            Complete(batch[i], kDone);
        }
    }
}

// Whether the call may write other threads' lines: it holds stdout's lock
// itself, once (so no group of the host's is around it), and is the
// outermost call on its thread.
bool WritesOthers(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock)
{
    return !WritesAlone() && !Reentered() && HoldsStreamAlone(stream);
}

// Moves the threads to wake into wakes, before the locks are let go (also
// as a cancel unwinds).
class Collect
{
  public:
    explicit Collect(HandOverWakes& wakes) : wakes_(wakes) {}
    ~Collect() ZUPSYSODT_REQUIRES(moduleLock)
    {
        for (std::size_t i = 0; i < threadsToWake; ++i)
            wakes_.Add(toWake[i]);
        threadsToWake = 0;
    }
    Collect(const Collect&) = delete;
    Collect& operator=(const Collect&) = delete;

  private:
    HandOverWakes& wakes_;
};

// Writes the lines handed over, holding the locks of lock; the candidate's
// flag is cleared first, so that another waiter queues for the lock while
// this one writes.
void Combine(const LockGuard& lock) ZUPSYSODT_REQUIRES(moduleLock)
{
    candidate.store(false);
    WriteHandedOver(lock.Stream());
}

// Waits for both locks, then writes every line handed over.
void WriteAsCombiner()
{
    HandOverWakes wakes;
    const LockGuard lock;
    const Collect collect(wakes);
    Combine(lock);
}

// The candidate: tries stdout's lock as a call does, and gives the role up
// where its own line was written meanwhile and nothing waits; else waits
// for the locks and writes.
void Candidate(Slot* own)
{
    for (int i = 0; i < 100; ++i) {
        {
            HandOverWakes wakes;
            LockGuard lock(LockGuard::Deferred{});
            if (lock.TryOnce()) {
                const Collect collect(wakes);
                Combine(lock);
                return;
            }
        }
        if (Finished(own->state.load(std::memory_order_acquire))) {
            candidate.store(false);
            if (linesHandedOver.load() == nullptr)
                return;
        }
    }
    WriteAsCombiner();
}

// Waits until the slot's line is finished: spins a while, then sleeps on
// the slot; after a long sleep it takes the locks and writes itself.
void Await(Slot* own)
{
    for (;;) {
        for (int i = 0; i < kSpins; ++i) {
            if (Finished(own->state.load(std::memory_order_acquire)))
                return;
            Pause();
        }
        std::uint32_t state = own->state.load(std::memory_order_acquire);
        if (Finished(state))
            return;
        if ((state & kParked) == 0 &&
            !own->state.compare_exchange_strong(state, state | kParked))
            continue;
        const timespec sleep{0, kSleepNanoseconds};
        if (Futex(&own->state, FUTEX_WAIT_PRIVATE, state | kParked, &sleep) !=
                0 &&
            errno == ETIMEDOUT &&
            !Finished(own->state.load(std::memory_order_acquire)))
            WriteAsCombiner();
    }
}

// A thread's own slot, for the length of its call: freed once its line is
// done; where a cancel unwinds the call first, the one who finishes the
// line frees it.
class OwnSlot
{
  public:
    OwnSlot(Slot* slot, bool nested) : slot_(slot), nested_(nested) {}
    ~OwnSlot()
    {
        handing = nested_;
        std::uint32_t state = slot_->state.load(std::memory_order_acquire);
        while (!Finished(state) && state != kOwned &&
               !slot_->state.compare_exchange_weak(state, state | kAbandoned)) {
        }
        if (Finished(state) || state == kOwned)
            slot_->state.store(kFree, std::memory_order_release);
    }
    OwnSlot(const OwnSlot&) = delete;
    OwnSlot& operator=(const OwnSlot&) = delete;

  private:
    Slot* slot_;
    bool nested_;
};

} // namespace

bool WriteLineDirect(std::FILE* stream, const char* line, std::size_t size)
{
    const int fd = OwnDescriptor(stream);
    if (fd < 0)
        return false;
    if (IsWide(stream))
        SendAfterWide(stream, fd, line, size);
    else if (linesHandedOver.load(std::memory_order_relaxed) != nullptr &&
             size == kLineSize && WritesOthers(stream))
        WriteHandedOver(stream, line);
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

bool HandLineOver(const char* tag, const char* format, std::va_list values)
{
    Slot* const own = TakeSlot();
    if (own == nullptr)
        return false;
    const int error = errno;
    own->stream = stdout;
    ZUPSysOdtFormatResultLine(own->line, tag, format, values);
    // A call on a thread that waits here already (a signal handler's, or
    // one after a siglongjmp out of a wait) takes the locks at once and
    // writes the waiting line first, then its own.
    const bool nested = handing;
    handing = true;
    const OwnSlot owned(own, nested);
    for (;;) {
        HandOver(own);
        if (nested)
            WriteAsCombiner();
        else if (!candidate.exchange(true))
            Candidate(own);
        Await(own);
        if ((own->state.load(std::memory_order_acquire) & ~kParked) == kDone)
            break;
        // Given back unwritten: handed over again.
    }
    errno = error;
    return true;
}

void FinishHandOver(const LockGuard& lock, HandOverWakes& wakes)
{
    // A call that holds no lock (WritesAlone) touches nothing of the
    // holder's.
    if (WritesAlone())
        return;
    const Collect collect(wakes);
    if (linesHandedOver.load(std::memory_order_relaxed) != nullptr &&
        WritesOthers(lock.Stream()))
        WriteHandedOver(lock.Stream());
}

void HandOverWakes::Add(void* slot)
{
    if (count_ < sizeof slots_ / sizeof slots_[0])
        slots_[count_++] = slot;
}

void HandOverWakes::Wake()
{
    for (std::size_t i = 0; i < count_; ++i)
        Futex(&static_cast<Slot*>(slots_[i])->state, FUTEX_WAKE_PRIVATE, 1,
              nullptr);
}

void ResetHandOverInChild() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    threadsToWake = 0;
    linesHandedOver.store(nullptr);
    candidate.store(false);
    for (Slot& slot : slots)
        slot.state.store(kFree);
    handing = false;
}

} // namespace zupsysodt
