#include "ModuleLock.h"

#if !defined(_WIN32)
#  include <pthread.h>
#endif

// Constructed during the module's static initialisation, destroyed at unload.
VORMutex ZUPSysOdtMutex(0, 1, 0);

#if !defined(_WIN32)
namespace {

// A fork while another thread holds the lock would leave the child a lock
// that nobody releases. The forking thread takes it first and releases it on
// both sides, so that no line is half written at the fork. The C library
// drops these handlers when the module is unloaded.
void TakeBeforeFork()
{
    ZUPSysOdtMutex.Lock();
}
void ReleaseAfterFork()
{
    ZUPSysOdtMutex.Unlock();
}

// After ZUPSysOdtMutex in this file, so constructed after it.
const int forkHandlers =
    pthread_atfork(TakeBeforeFork, ReleaseAfterFork, ReleaseAfterFork);

} // namespace
#endif
