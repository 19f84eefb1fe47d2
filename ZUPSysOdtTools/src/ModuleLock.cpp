#include "ModuleLock.h"

// Constructed during the module's static initialisation, destroyed at unload.
VORMutex ZUPSysOdtMutex(0, 1, 0);
