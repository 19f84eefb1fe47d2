// Layout and writing of result lines.
#ifndef ZUPSYSODTTOOLS_SRC_RESULTLINE_H
#define ZUPSYSODTTOOLS_SRC_RESULTLINE_H

#include "ModuleLock.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstdarg>
#include <cstdio>

// Formats the message, pads it with dots, puts tag at the end of the
// line, writes the line and a newline to stream (stdout) and flushes. A
// null tag or format counts as the empty text. The caller holds the
// stream's lock and ZUPSysOdtMutex (zupsysodt::LockGuard).
void ZUPSysOdtPrintResultLine(std::FILE* stream, const char* tag,
                              const char* format, std::va_list values)
    ZUPSYSODTTOOLS_PRINTF(3, 0) ZUPSYSODT_REQUIRES(zupsysodt::moduleLock);

// The same line and its newline into line (kLineCharacters + 1 bytes of the
// caller's own), with no lock.
void ZUPSysOdtFormatResultLine(char* line, const char* tag, const char* format,
                               std::va_list values) ZUPSYSODTTOOLS_PRINTF(3, 0);

#endif
