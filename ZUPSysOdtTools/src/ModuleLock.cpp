#include "ModuleLock.h"

#if defined(ZUPSYSODT_DIRECT_OUTPUT)
#  include "LineOutputDirect.h"
#endif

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

// The thread that holds the module lock (0: none), set as soon as it holds
// stdout's lock and until it is about to give that back: no other thread
// can take the module lock meanwhile, which stdout's lock comes first for.
// Only the holder sets it; another thread never finds its own id there.
std::atomic<std::uintptr_t> holder{0};

// Marks the thread as inside stdout's own lock's code: the C library's lock
// is then half taken or half given back for a signal handler on the
// thread, which must not touch it. On Windows no signal interrupts a thread
// there (console handlers run on a thread of their own).
void InStreamLock(bool inside)
{
#if !defined(_WIN32)
    std::atomic_signal_fence(std::memory_order_seq_cst);
    zupsysodt::inStreamLock = inside;
    std::atomic_signal_fence(std::memory_order_seq_cst);
#else
    static_cast<void>(inside);
#endif
}

void Fence()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

} // namespace

namespace zupsysodt {

ModuleLock moduleLock;
int lockDepth = 1;
#if !defined(_WIN32)
thread_local bool inStreamLock = false;
#endif

// What the analysis cannot follow: the lock is taken only where this thread
// does not hold it already.
//
// A signal handler's call may interrupt its thread at any step here; each
// step leaves a state that the call goes on from and gives back as it found
// it. Before holder is set, the thread holds no more than stdout's lock,
// which is recursive and taken again (lockDepth stays 1 while no call is
// nested: a nested call alone changes it, and gives it back). From holder
// on, until
// it is cleared, the call is nested: it takes nothing, and no other thread
// can be inside, since this one holds stdout's lock. Inside stdout's lock's
// own code the call takes nothing and writes its line alone.
LockGuard::LockGuard() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS : errno_(errno),
                                                             stream_(stdout)
{
    held_ = true;
    if (TakesNothing())
        return;
    InStreamLock(true);
    LockStream(stream_);
    InStreamLock(false);
    TakeModuleLock();
}

bool LockGuard::TryOnce() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    if (TakesNothing()) {
        held_ = true;
        return true;
    }
    InStreamLock(true);
    const bool taken = TryLockStream(stream_);
    InStreamLock(false);
    if (!taken)
        return false;
    held_ = true;
    TakeModuleLock();
    return true;
}

bool LockGuard::TakesNothing() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    if (holder.load(std::memory_order_relaxed) == CurrentThread()) {
        nested_ = true;
        ++lockDepth;
        Fence();
        return true;
    }
    alone_ = WritesAlone();
    return alone_;
}

void LockGuard::TakeModuleLock() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    holder.store(CurrentThread(), std::memory_order_relaxed);
    Fence();
    ZUPSysOdtMutex.Lock();
    Fence();
}

LockGuard::~LockGuard() ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS
{
    Fence();
    if (!held_ || alone_) {
    } else if (nested_) {
        --lockDepth;
    } else {
        ZUPSysOdtMutex.Unlock();
        Fence();
        holder.store(0, std::memory_order_relaxed);
        InStreamLock(true);
        UnlockStream(stream_);
        InStreamLock(false);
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
    zupsysodt::lockDepth = 1;
    zupsysodt::inStreamLock = false;
#  if defined(ZUPSYSODT_DIRECT_OUTPUT)
    zupsysodt::ResetHandOverInChild();
#  endif
}

// After lockStorage in this file, so registered after it is built.
const int forkHandler = pthread_atfork(nullptr, nullptr, RenewInChild);

} // namespace
#endif
