// Windows: the line goes through the C runtime's stream, which translates
// newlines in text mode. A stream in a Unicode mode (_O_WTEXT, _O_U16TEXT,
// _O_U8TEXT) takes only wide characters: narrow bytes written to it come out
// garbled, and the UCRT ends the process for a narrow fputc.
#include "LineOutput.h"

#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>

#if !defined(_O_WTEXT)
#  define _O_WTEXT 0x10000
#endif
#if !defined(_O_U16TEXT)
#  define _O_U16TEXT 0x20000
#endif
#if !defined(_O_U8TEXT)
#  define _O_U8TEXT 0x40000
#endif

namespace zupsysodt {

namespace {

// The mode stdout's descriptor had when last looked at.
int knownMode ZUPSYSODT_GUARDED_BY(moduleLock) = _O_TEXT;

// The C runtime has no query for a descriptor's mode: setting one returns
// the one before. Setting the mode last seen changes nothing while it still
// holds, so other writers to the descriptor (the host's _write) never see
// another mode; only after the host changed it is the wrong one set, and set
// back at once. The caller holds the module lock, which guards knownMode.
bool IsUnicodeMode(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock)
{
    const int fd = _fileno(stream);
    if (fd < 0)
        return false;
    const int mode = _setmode(fd, knownMode);
    if (mode == -1)
        return false;
    if (mode != knownMode) {
        _setmode(fd, mode);
        knownMode = mode;
    }
    return (mode & (_O_WTEXT | _O_U16TEXT | _O_U8TEXT)) != 0;
}

} // namespace

void WriteLine(std::FILE* stream, const char* line, std::size_t size)
{
    WriteThroughStdio(stream, line, size, IsUnicodeMode(stream));
}

void WriteNewLine(std::FILE* stream)
{
    NewLineThroughStdio(stream, IsUnicodeMode(stream));
}

} // namespace zupsysodt
