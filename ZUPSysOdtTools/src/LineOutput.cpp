#include "LineOutput.h"

#include <ZUPSysOdtLineLayout.h>

#include <cwchar>

namespace zupsysodt {

namespace {

// Room for a line, its newline and the terminating zero.
wchar_t wideLine[zupsysodt::layout::kLineCharacters + 2] ZUPSYSODT_GUARDED_BY(
    moduleLock);

// Writes the bytes to a wide stream as one fputws, each byte that does not
// convert in the current locale as L'?', so that the line keeps its width;
// then flushes.
void WriteWide(std::FILE* stream, const char* line, std::size_t size)
    ZUPSYSODT_REQUIRES(moduleLock)
{
    const std::size_t room = sizeof wideLine / sizeof wideLine[0] - 1;
    std::mbstate_t state{};
    std::size_t out = 0;
    for (std::size_t in = 0; in < size && out < room;) {
        wchar_t character = L'?';
        std::size_t used =
            std::mbrtowc(&character, line + in, size - in, &state);
        if (used == 0 || used > size - in) {
            // A zero, not a character of this locale, or cut off: one '?'
            // per byte.
            character = L'?';
            used = 1;
            state = std::mbstate_t{};
        }
        wideLine[out++] = character;
        in += used;
    }
    wideLine[out] = L'\0';
    std::fputws(wideLine, stream);
    std::fflush(stream);
}

} // namespace

void WriteThroughStdio(std::FILE* stream, const char* line, std::size_t size,
                       bool wide)
{
    if (wide) {
        WriteWide(stream, line, size);
        return;
    }
    // One call for the line and its newline, so that other writers to the
    // stream never land inside it.
    std::fwrite(line, 1, size, stream);
    std::fflush(stream);
}

void NewLineThroughStdio(std::FILE* stream, bool wide)
{
    if (wide)
        std::fputwc(L'\n', stream);
    else
        std::fputc('\n', stream);
}

} // namespace zupsysodt
