#include "ResultLine.h"

#include "LineOutput.h"
#include "ModuleLock.h"

#include <ZUPSysOdtLineLayout.h>
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

using zupsysodt::layout::kLineCharacters;
using zupsysodt::layout::kMessageCapacity;

// The line's characters, then its newline, so that one call writes both.
struct LineBuffer
{
    char text[kLineCharacters];
    char newline;
};
static_assert(sizeof(LineBuffer) == kLineCharacters + 1, "no padding");

// The one line buffer, reused for every line under the module lock.
LineBuffer lineBuffer ZUPSYSODT_GUARDED_BY(zupsysodt::moduleLock){{}, '\n'};

} // namespace

namespace {

// The message, its leader of dots and the tag: kLineCharacters in all.
void Format(char* text, const char* tag, const char* format,
            std::va_list values) ZUPSYSODTTOOLS_PRINTF(3, 0);

inline void Format(char* text, const char* tag, const char* format,
                   std::va_list values)
{
    if (tag == nullptr)
        tag = "";
    if (format == nullptr)
        format = "";

    std::vsnprintf(text, kMessageCapacity, format, values);
    // Not every C runtime terminates a text it had to cut.
    text[kMessageCapacity - 1] = '\0';

    const std::size_t length = std::strlen(text);
    std::memset(text + length, '.', kLineCharacters - length);

    const std::size_t tagLength = std::strlen(tag);
    if (tagLength <= kLineCharacters)
        std::memcpy(text + kLineCharacters - tagLength, tag, tagLength);
}

} // namespace

void ZUPSysOdtFormatResultLine(char* line, const char* tag, const char* format,
                               std::va_list values)
{
    Format(line, tag, format, values);
    line[kLineCharacters] = '\n';
}

void ZUPSysOdtPrintResultLine(std::FILE* stream, const char* tag,
                              const char* format, std::va_list values)
{
    // A call that re-entered on the lock's thread finds the line buffer in
    // use by the call it interrupted, and takes one of its own; so does one
    // that holds no lock.
    LineBuffer own;
    own.newline = '\n';
    LineBuffer& buffer =
        zupsysodt::WritesAlone() || zupsysodt::Reentered() ? own : lineBuffer;
    Format(buffer.text, tag, format, values);
    zupsysodt::WriteLine(stream, buffer.text, sizeof buffer);
}

void ZUPSysOdtNewLine()
{
    const zupsysodt::LockGuard lock;
    zupsysodt::WriteNewLine(lock.Stream());
}
