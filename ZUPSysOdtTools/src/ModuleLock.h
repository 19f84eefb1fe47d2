// The module's one lock, held for every result line and every empty line.
#ifndef ZUPSYSODTTOOLS_SRC_MODULELOCK_H
#define ZUPSYSODTTOOLS_SRC_MODULELOCK_H

#include <VORSysMultiThreading/VORMutex.h>

extern VORMutex ZUPSysOdtMutex;

// Holds ZUPSysOdtMutex for one scope.
class ZUPSysOdtLockGuard
{
  public:
    ZUPSysOdtLockGuard() { ZUPSysOdtMutex.Lock(); }
    ~ZUPSysOdtLockGuard() { ZUPSysOdtMutex.Unlock(); }

    ZUPSysOdtLockGuard(const ZUPSysOdtLockGuard&) = delete;
    ZUPSysOdtLockGuard& operator=(const ZUPSysOdtLockGuard&) = delete;
};

#endif
