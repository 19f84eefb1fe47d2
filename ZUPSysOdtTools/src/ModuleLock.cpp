#include "ModuleLock.h"

#include <new>

#if !defined(_WIN32)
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

thread_local int zupsysodt::lockDepth = 0;

#if !defined(_WIN32)
namespace {

// A child of a fork has only the forking thread: the lock may be held there
// by a thread that does not exist in it, so the child gets a new one. The
// fork does not wait for the lock, which a check blocked on a stalled stdout
// may hold for long; the line buffer is rewritten whole for every line, so
// what a thread left in it half done costs the child nothing. The C library
// drops the handler when the module is unloaded.
void RenewInChild()
{
    new (&lockStorage.mutex) VORMutex(0, 1, 0);
}

// After lockStorage in this file, so registered after it is built.
const int forkHandler = pthread_atfork(nullptr, nullptr, RenewInChild);

} // namespace
#endif
