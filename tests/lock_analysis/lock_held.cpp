// What needs the module lock, used under a LockGuard: it builds.
#include "LineOutput.h"

void NewLine()
{
    const zupsysodt::LockGuard lock;
    if (!zupsysodt::Reentered())
        zupsysodt::WriteNewLine(lock.Stream());
}

// Tried once: held where the try says so.
void NewLineIfFree()
{
    zupsysodt::LockGuard lock(zupsysodt::LockGuard::Deferred{});
    if (lock.TryOnce())
        zupsysodt::WriteNewLine(lock.Stream());
}
