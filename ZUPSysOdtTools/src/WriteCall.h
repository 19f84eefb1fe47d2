#pragma once

#include "BuildFeatures.h"
#include "ModuleLock.h"

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>

#include <pthread.h>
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

inline std::uint64_t lastWriteAttempt ZUPSYSODT_GUARDED_BY(moduleLock) = 0;

// A new attempt's number: the calls are made under the module lock, and
// on x86-64 the number is taken in one instruction, which a signal handler
// on the thread cannot land inside. (Elsewhere it only needs to be other
// than 0.)
inline std::uint64_t NextAttempt() ZUPSYSODT_REQUIRES(moduleLock)
{
#if defined(__x86_64__)
    std::uint64_t number = 1;
    asm volatile("xaddq %0, %1"
                 : "+r"(number), "+m"(lastWriteAttempt)
                 :
                 : "memory");
    return number + 1;
#else
    return ++lastWriteAttempt;
#endif
}

// Where the C library makes the call: its writev, a cancellation point.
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
inline __attribute__((always_inline)) long
Writev(WriteCall& call, std::size_t from, int fd, const iovec* parts, int count,
       bool cancellable) ZUPSYSODT_REQUIRES(moduleLock)
{
    call.attempt = 0;
    WriteCallFence();
    call.from = from;
    call.result = kNoResult;
    call.frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const std::uint64_t attempt = NextAttempt();
    WriteCallFence();
    call.attempt = attempt;
    WriteCallFence();
#if __has_include(<sys/single_threaded.h>)
    // Alone, a process has no other thread to cancel it.
    cancellable = cancellable && __libc_single_threaded == 0;
#endif
    if (!cancellable)
        return zupsysodt_writev(fd, parts, count, &call.result, attempt);
#if defined(ZUPSYSODT_OWN_WRITEV)
    // As the C library's writev: a cancel acts at once while it waits.
    int type = PTHREAD_CANCEL_DEFERRED;
    ::pthread_setcanceltype(PTHREAD_CANCEL_ASYNCHRONOUS, &type);
    const long wrote =
        zupsysodt_writev(fd, parts, count, &call.result, attempt);
    ::pthread_setcanceltype(type, nullptr);
    return wrote;
#else
    return CancellableWritev(fd, parts, count, &call.result, attempt);
#endif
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
