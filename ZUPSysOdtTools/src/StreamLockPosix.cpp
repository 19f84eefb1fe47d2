#include "StreamLock.h"

namespace zupsysodt {

// glibc's stream lock sleeps at once when it is taken; a line's hold is
// short, so a few tries first save most hand-overs the wake-up.
void LockStream(std::FILE* stream)
{
    for (int i = 0; i < 100; ++i)
        if (ftrylockfile(stream) == 0)
            return;
    flockfile(stream);
}

void UnlockStream(std::FILE* stream)
{
    funlockfile(stream);
}

} // namespace zupsysodt
