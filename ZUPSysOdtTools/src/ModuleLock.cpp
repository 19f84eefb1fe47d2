#include "ModuleLock.h"

#include <atomic>
#include <cstdint>
#include <new>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace {

// Built during the module's static initialisation and never destroyed: at
// exit, static destruction runs while other threads may still report, and
// a destroyed lock would let them format into the one line buffer at once.
// The lock holds nothing that outlives the module's memory (a pthread mutex,
// an SRW lock), so unloading stays clean.
union LockStorage {
    LockStorage() : mutex(0, 1, 0) {}
    ~LockStorage() {}
    VORMutex mutex;
};
LockStorage lockStorage;

} // namespace

VORMutex& ZUPSysOdtMutex = lockStorage.mutex;

namespace {

std::uintptr_t CurrentThread()
{
#if defined(_WIN32)
    return GetCurrentThreadId();
#else
    return std::uintptr_t(pthread_self());
#endif
}

// The thread that holds the module lock (0: none). Only the holder sets
// it; another thread never finds its own id there.
std::atomic<std::uintptr_t> holder{0};

} // namespace

namespace zupsysodt {

ModuleLock moduleLock;
int lockDepth = 0;

// What the analysis cannot follow: the lock is taken only where this thread
// does not hold it already.
LockGuard::LockGuard() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS : errno_(errno),
                                                             stream_(stdout)
{
    const std::uintptr_t self = CurrentThread();
    if (holder.load(std::memory_order_relaxed) != self) {
        LockStream(stream_);
        ZUPSysOdtMutex.Lock();
        lockDepth = 0;
        holder.store(self, std::memory_order_relaxed);
    }
    ++lockDepth;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

LockGuard::~LockGuard() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (--lockDepth == 0) {
        holder.store(0, std::memory_order_relaxed);
        ZUPSysOdtMutex.Unlock();
        UnlockStream(stream_);
    }
    errno = errno_;
}

} // namespace zupsysodt

#if !defined(_WIN32)
namespace {

// A child of a fork has only the forking thread: the lock may be held there
// by a thread that does not exist in it, so the child gets a new one. The
// fork does not wait for the lock, which a check blocked on a stalled stdout
// may hold for long; the line buffer is rewritten whole for every line, so
// what a thread left in it half done costs the child nothing. The C library
// drops the handler when the module is unloaded.
void RenewInChild() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    new (&lockStorage.mutex) VORMutex(0, 1, 0);
    holder.store(0, std::memory_order_relaxed);
    zupsysodt::lockDepth = 0;
}

// After lockStorage in this file, so registered after it is built.
const int forkHandler = pthread_atfork(nullptr, nullptr, RenewInChild);

} // namespace
#endif
