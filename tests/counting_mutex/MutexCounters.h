// What the counting VORMutex saw. Built as a replacement
// VORSysMultiThreading library, loaded in place of the real one.
#ifndef ZUPSYSODTTOOLS_TESTS_MUTEXCOUNTERS_H
#define ZUPSYSODTTOOLS_TESTS_MUTEXCOUNTERS_H

#include <VORSysMultiThreading/VORMutex.h>

struct MutexCounters
{
    long constructed;
    int lastArguments[3];
    long locks;
    long unlocks;
    long reentries;      // Lock by a thread that already held it
    long overlaps;       // two holders at once
    long foreignUnlocks; // Unlock by a thread that did not hold it
};

extern "C" VORSYSMULTITHREADING_API MutexCounters CountingMutexRead();

#endif
