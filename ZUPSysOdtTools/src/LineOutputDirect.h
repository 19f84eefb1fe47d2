// The line's output where the library shares stdio's buffer (glibc's
// FILE): to stdout's descriptor with a write of its own, after the bytes
// stdio holds. Built only where the configure step finds glibc's FILE
// (LineOutputGlibc.cpp); LineOutputPosix.cpp falls back to stdio.
#ifndef ZUPSYSODTTOOLS_SRC_LINEOUTPUTDIRECT_H
#define ZUPSYSODTTOOLS_SRC_LINEOUTPUTDIRECT_H

#include "ModuleLock.h"

#include <cstddef>
#include <cstdio>

namespace zupsysodt {

// Writes the line, or one newline, as WriteLine and WriteNewLine say; false
// where the library cannot write to the descriptor itself (no descriptor,
// or a position only stdio knows), and stdio must.
bool WriteLineDirect(std::FILE* stream, const char* line, std::size_t size)
    ZUPSYSODT_REQUIRES(moduleLock);
bool WriteNewLineDirect(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock);

} // namespace zupsysodt

#endif
