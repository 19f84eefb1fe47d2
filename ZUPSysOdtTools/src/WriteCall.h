#pragma once

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <sys/uio.h>
#if __has_include(<sys/single_threaded.h>)
#  include <sys/single_threaded.h>
#endif

// writev(fd, parts, count), which stores its result (the count, or -errno)
// in *result as it returns; attempt is kept for InterruptedResult. Not a
// cancellation point.
extern "C" __attribute__((visibility("hidden"))) long
zupsysodt_writev(int fd, const iovec* parts, int count, long* result,
                 std::uint64_t attempt);

namespace zupsysodt {

// A writev(2) whose result a signal handler on the same thread can learn,
// also where the signal lands as the system call returns, before its
// caller has stored the result (InterruptedResult). One call is one
// attempt, numbered anew.
struct WriteCall
{
    std::uint64_t attempt = 0; // 0 while none was made
    std::size_t from = 0;      // what the caller had sent before it
    long result = 0;           // kNoResult until the system call returns
    std::uintptr_t frame = 0;  // of the function that makes the call
};

constexpr long kNoResult = LONG_MIN;

inline std::atomic<std::uint64_t> lastWriteAttempt{0};

// zupsysodt_writev as a cancellation point: a cancel acts at once while it
// waits, as on the C library's writev.
long CancellableWritev(int fd, const iovec* parts, int count, long* result,
                       std::uint64_t attempt);

// Where InterruptedResult finds no result stored: the kernel's record of
// the interrupted call's registers, kNoResult where there is none.
long ResultBeforeSignal(const WriteCall& call);

inline void WriteCallFence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Makes a call: its result, as the system call gives it.
inline __attribute__((always_inline)) long Writev(WriteCall& call,
                                                  std::size_t from, int fd,
                                                  const iovec* parts, int count,
                                                  bool cancellable)
{
    call.attempt = 0;
    WriteCallFence();
    call.from = from;
    call.result = kNoResult;
    call.frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uint64_t attempt =
        lastWriteAttempt.fetch_add(1, std::memory_order_relaxed) + 1;
    WriteCallFence();
    call.attempt = attempt;
    WriteCallFence();
#if __has_include(<sys/single_threaded.h>)
    // Alone, a process has no other thread to cancel it.
    cancellable = cancellable && __libc_single_threaded == 0;
#endif
    return cancellable
               ? CancellableWritev(fd, parts, count, &call.result, attempt)
               : zupsysodt_writev(fd, parts, count, &call.result, attempt);
}

// From a handler that interrupted it: the result of the call, kNoResult
// where it was not made yet (or the kernel's record of it was not found).
inline long InterruptedResult(const WriteCall& call)
{
    WriteCallFence();
    if (call.attempt == 0)
        return kNoResult;
    if (call.result != kNoResult)
        return call.result;
    return ResultBeforeSignal(call);
}

} // namespace zupsysodt
