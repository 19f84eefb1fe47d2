// A stream's own lock, as the host's stdio calls and flockfile take it; one
// file per platform (StreamLockPosix.cpp, StreamLockWindows.cpp), which the
// module lock and the line's output both use.
#ifndef ZUPSYSODTTOOLS_SRC_STREAMLOCK_H
#define ZUPSYSODTTOOLS_SRC_STREAMLOCK_H

#include <cstdio>

namespace zupsysodt {

void LockStream(std::FILE* stream);
// Takes the lock where it is free or this thread's already; false where
// another thread holds it. The C runtime on Windows has no such try: there
// it waits.
bool TryLockStream(std::FILE* stream);
void UnlockStream(std::FILE* stream);

} // namespace zupsysodt

#endif
