// The module's one lock, held for every result line and every empty line.
#ifndef ZUPSYSODTTOOLS_SRC_MODULELOCK_H
#define ZUPSYSODTTOOLS_SRC_MODULELOCK_H

#include "StreamLock.h"
#include "ThreadSafety.h"

#include <VORSysMultiThreading/VORMutex.h>

#include <cerrno>
#include <cstdio>

// Never destroyed: threads may still report while the process exits.
extern VORMutex& ZUPSysOdtMutex;

namespace zupsysodt {

// The module lock to the compiler's analysis (ZUPSysOdtMutex, a class of
// another library, cannot be annotated): what it guards is GUARDED_BY it,
// what needs it REQUIRES it, and LockGuard holds it.
struct ZUPSYSODT_CAPABILITY("mutex") ModuleLock
{
};
extern ModuleLock moduleLock;

// How many calls of the thread that holds the lock are inside it: 1 for
// the outermost, and whenever none holds it (only a nested call, on the
// holder's thread, changes it).
extern int lockDepth ZUPSYSODT_GUARDED_BY(moduleLock);

// Whether the running call re-entered on the thread that holds the lock: a
// signal handler that reports, or the thread after a siglongjmp out of a
// call, whose hold is never given back.
inline bool Reentered() ZUPSYSODT_REQUIRES(moduleLock)
{
    return lockDepth > 1;
}

// Holds, for one call, stdout's own lock and then ZUPSysOdtMutex, in that
// order: a host may hold stdout's lock around a check (flockfile), so no
// call may wait for it while holding the module lock. A call on the thread
// that holds both goes on without waiting for them; so does one that
// interrupted its thread at any moment of taking them or giving them back
// (ModuleLock.cpp says how). Keeps the host's errno.
#if !defined(_WIN32)
// Set while the thread is inside stdout's own lock's code, taking or giving
// it back (ModuleLock.cpp). Initial-exec, so that a signal handler reads it
// without a call that may allocate.
extern thread_local bool inStreamLock
    __attribute__((tls_model("initial-exec")));
#endif

// Whether the running call holds no lock and writes its line alone, to
// the descriptor at once: a signal handler's call on a thread that was
// inside stdout's own lock's code, where that lock is not to be touched
// (LockGuard takes nothing then). Elsewhere the call holds the lock.
inline bool WritesAlone()
{
#if !defined(_WIN32)
    return inStreamLock;
#else
    return false;
#endif
}

class ZUPSYSODT_SCOPED_CAPABILITY LockGuard
{
  public:
    // Waits for the locks.
    LockGuard() ZUPSYSODT_ACQUIRE(moduleLock);
    // Takes nothing yet: TryOnce does.
    struct Deferred
    {
    };
    explicit LockGuard(Deferred) ZUPSYSODT_EXCLUDES(moduleLock)
        : errno_(errno), stream_(stdout)
    {
    }
    ~LockGuard() ZUPSYSODT_RELEASE();

    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

    // Takes the locks where stdout's is free on the first try (or this
    // thread's already, or the call is nested): false, holding nothing,
    // where another thread holds it.
    bool TryOnce() ZUPSYSODT_TRY_ACQUIRE(true);

    // The stream that is locked, stdout when the call began.
    std::FILE* Stream() const { return stream_; }

  private:
    // Whether the call takes no lock: it is nested (the thread holds both),
    // or writes alone (WritesAlone).
    bool TakesNothing();
    // The rest of taking them, once stdout's lock is this thread's.
    void TakeModuleLock();

    int errno_;
    std::FILE* stream_;
    bool held_ = false;
    bool alone_ = false;
    bool nested_ = false;
};

} // namespace zupsysodt

#endif
