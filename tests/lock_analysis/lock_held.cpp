// What needs the module lock, used under a LockGuard: it builds.
#include "LineOutput.h"

void NewLine()
{
    const zupsysodt::LockGuard lock;
    if (!zupsysodt::Reentered())
        zupsysodt::WriteNewLine(lock.Stream());
}
