// What needs the module lock, used without it: each use fails to build.
#include "LineOutput.h"

void NewLine()
{
    if (!zupsysodt::Reentered())         // lock error
        zupsysodt::WriteNewLine(stdout); // lock error
}

int Depth()
{
    return zupsysodt::lockDepth; // lock error
}

void NewLineWhetherTheTryHeldOrNot()
{
    zupsysodt::LockGuard lock(zupsysodt::LockGuard::Deferred{});
    static_cast<void>(lock.TryOnce());
    zupsysodt::WriteNewLine(lock.Stream()); // lock error
}
