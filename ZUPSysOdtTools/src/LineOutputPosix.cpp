// POSIX: where the C library's FILE can be shared (glibc), the line goes
// to the descriptor with what stdio holds (LineOutputGlibc.cpp); other C
// libraries keep their buffer to themselves, and there stdio writes the
// line.
#include "LineOutput.h"

#if defined(ZUPSYSODT_DIRECT_OUTPUT)
#  include "LineOutputDirect.h"
#endif

#include <cstdio>
#include <cwchar>

namespace zupsysodt {

namespace {

bool IsWide(std::FILE* stream)
{
    return std::fwide(stream, 0) > 0;
}

} // namespace

void WriteLine(std::FILE* stream, const char* line, std::size_t size)
{
#if defined(ZUPSYSODT_DIRECT_OUTPUT)
    if (WriteLineDirect(stream, line, size))
        return;
#endif
    // No descriptor (a memory stream), a position only stdio knows, or no
    // way into stdio's buffer.
    WriteThroughStdio(stream, line, size, IsWide(stream));
}

void WriteNewLine(std::FILE* stream)
{
#if defined(ZUPSYSODT_DIRECT_OUTPUT)
    if (WriteNewLineDirect(stream))
        return;
#endif
    NewLineThroughStdio(stream, IsWide(stream));
}

} // namespace zupsysodt
