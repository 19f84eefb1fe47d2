#include "StreamLock.h"

#include "BuildFeatures.h"

// ThreadSanitizer does not see the C library's stream lock, which orders
// what the module lock's holder does before it holds the module lock.
#if defined(ZUPSYSODT_TSAN)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace zupsysodt {

namespace {

void Acquired(std::FILE* stream)
{
#if defined(ZUPSYSODT_TSAN)
    __tsan_acquire(stream);
#else
    static_cast<void>(stream);
#endif
}

} // namespace

// glibc's stream lock sleeps at once when it is taken; a line's hold is
// short, so a few tries first save most hand-overs the wake-up.
void LockStream(std::FILE* stream)
{
    for (int i = 0; i < 100; ++i)
        if (ftrylockfile(stream) == 0) {
            Acquired(stream);
            return;
        }
    flockfile(stream);
    Acquired(stream);
}

bool TryLockStream(std::FILE* stream)
{
    if (ftrylockfile(stream) != 0)
        return false;
    Acquired(stream);
    return true;
}

void UnlockStream(std::FILE* stream)
{
#if defined(ZUPSYSODT_TSAN)
    __tsan_release(stream);
#endif
    funlockfile(stream);
}

} // namespace zupsysodt
