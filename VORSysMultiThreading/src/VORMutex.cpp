#include <VORSysMultiThreading/VORMutex.h>

#include <new>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace {

#if defined(_WIN32)

// Windows' own slim reader/writer lock, taken exclusively: it spins briefly
// before it sleeps, needs no destruction and no runtime library of its own.
using Native = SRWLOCK;

void Create(Native* lock)
{
    InitializeSRWLock(lock);
}
void Destroy(Native*) {}
void Acquire(Native* lock)
{
    AcquireSRWLockExclusive(lock);
}
void Release(Native* lock)
{
    ReleaseSRWLockExclusive(lock);
}

#else

using Native = pthread_mutex_t;

// glibc's adaptive mutex spins for a while before it sleeps, which saves
// the wake-up on short holds; elsewhere the default mutex serves.
void Create(Native* lock)
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
#  if defined(PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP)
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
#  endif
    pthread_mutex_init(lock, &attributes);
    pthread_mutexattr_destroy(&attributes);
}
void Destroy(Native* lock)
{
    pthread_mutex_destroy(lock);
}
void Acquire(Native* lock)
{
    pthread_mutex_lock(lock);
}
void Release(Native* lock)
{
    pthread_mutex_unlock(lock);
}

#endif

static_assert(sizeof(Native) <= VORMutex::kStorageSize,
              "the platform's lock does not fit VORMutex's storage");
static_assert(alignof(Native) <= 8,
              "the platform's lock needs more alignment than VORMutex has");

Native* At(unsigned char* storage)
{
    return std::launder(reinterpret_cast<Native*>(storage));
}

} // namespace

VORMutex::VORMutex(int /*kind*/, int /*shared*/, int /*spinCount*/)
{
    Create(new (m_storage) Native);
}

VORMutex::~VORMutex()
{
    Destroy(At(m_storage));
}

void VORMutex::Lock()
{
    Acquire(At(m_storage));
}

void VORMutex::Unlock()
{
    Release(At(m_storage));
}
