#include "StreamLock.h"

namespace zupsysodt {

void LockStream(std::FILE* stream)
{
    // The C runtime buffers stderr where it is no character device (a pipe,
    // a file) and writes it out only when full: what the host said there
    // goes out before the line, as on POSIX, where stderr is unbuffered.
    // Before any lock of the module's, so that no hold of one waits for
    // stderr's lock.
    std::fflush(stderr);
    _lock_file(stream);
}

bool TryLockStream(std::FILE* stream)
{
    LockStream(stream);
    return true;
}

void UnlockStream(std::FILE* stream)
{
    _unlock_file(stream);
}

} // namespace zupsysodt
