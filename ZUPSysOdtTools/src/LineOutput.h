// How a finished line reaches standard output. One implementation per
// platform (LineOutputPosix.cpp, LineOutputWindows.cpp); the caller holds the
// module lock.
#ifndef ZUPSYSODTTOOLS_SRC_LINEOUTPUT_H
#define ZUPSYSODTTOOLS_SRC_LINEOUTPUT_H

#include <cstddef>
#include <cstdio>

// Writes size bytes (a result line and its newline) to stdout in one piece
// and flushes, whatever the stream's orientation, translation mode or
// blocking mode. Failures are ignored.
void ZUPSysOdtWriteLine(const char* line, std::size_t size);

// Puts one newline into stdout without flushing.
void ZUPSysOdtWriteNewLine();

// Writes the bytes to a wide stream as one fputws, each byte that does not
// convert in the current locale as L'?', so that the line keeps its width;
// then flushes. The caller holds the stream's lock.
void ZUPSysOdtWriteWide(std::FILE* stream, const char* line, std::size_t size);

#endif
