// A stream's own lock, as the host's stdio calls and flockfile take it;
// given per platform beside the line's output (LineOutput*.cpp).
#ifndef ZUPSYSODTTOOLS_SRC_STREAMLOCK_H
#define ZUPSYSODTTOOLS_SRC_STREAMLOCK_H

#include <cstdio>

namespace zupsysodt {

void LockStream(std::FILE* stream);
void UnlockStream(std::FILE* stream);

} // namespace zupsysodt

#endif
