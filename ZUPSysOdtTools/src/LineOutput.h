// How a finished line reaches standard output. One implementation per
// platform (LineOutputPosix.cpp, LineOutputWindows.cpp); the caller holds
// the stream's lock and then the module lock (LockGuard), as the compiler
// checks (ThreadSafety.h).
#ifndef ZUPSYSODTTOOLS_SRC_LINEOUTPUT_H
#define ZUPSYSODTTOOLS_SRC_LINEOUTPUT_H

#include "ModuleLock.h"

#include <cstddef>
#include <cstdio>
#include <cwchar>

namespace zupsysodt {

#if !defined(_WIN32)
// Whether the stream takes wide characters (the host printed wide text to
// it first). On Windows the descriptor's mode says it (LineOutputWindows).
inline bool IsWide(std::FILE* stream)
{
    return std::fwide(stream, 0) > 0;
}
#endif

// Writes size bytes (a result line and its newline) to the stream in one
// piece, after what stdio still holds of it, and flushes, whatever the
// stream's orientation, translation mode or blocking mode. A failed write
// leaves the stream's error state set, as a failed fwrite would.
void WriteLine(std::FILE* stream, const char* line, std::size_t size)
    ZUPSYSODT_REQUIRES(moduleLock);

// Puts one newline into the stream: left in stdio's buffer for the next
// result line where it stays there, else written at once.
void WriteNewLine(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock);

// Through stdio alone, to a stream that takes wide characters (wide) or
// bytes: the line and its newline in one call, then a flush; or the newline
// alone, unflushed.
void WriteThroughStdio(std::FILE* stream, const char* line, std::size_t size,
                       bool wide) ZUPSYSODT_REQUIRES(moduleLock);
void NewLineThroughStdio(std::FILE* stream, bool wide)
    ZUPSYSODT_REQUIRES(moduleLock);

} // namespace zupsysodt

#endif
