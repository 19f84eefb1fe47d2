#include "ResultLine.h"

#include "ModuleLock.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Counts the terminating zero: a line shows kLineWidth - 1 characters.
constexpr std::size_t kLineWidth = 92;
constexpr std::size_t kVisible = kLineWidth - 1;

// Reused for every line, under the module lock. The last position is never
// written and always holds the terminating zero.
char lineBuffer[kLineWidth];

} // namespace

void ZUPSysOdtPrintResultLine(const char* tag, const char* format,
                              std::va_list values)
{
    if (tag == nullptr)
        tag = "";
    if (format == nullptr)
        format = "";

    std::vsnprintf(lineBuffer, kVisible, format, values);
    // Not every C runtime terminates a text it had to cut.
    lineBuffer[kVisible - 1] = '\0';

    const std::size_t length = std::strlen(lineBuffer);
    std::memset(lineBuffer + length, '.', kVisible - length);

    const std::size_t tagLength = std::strlen(tag);
    if (tagLength < kLineWidth)
        std::memcpy(lineBuffer + kVisible - tagLength, tag, tagLength);

    // One stdio call for the line and its newline, so that other writers to
    // stdout never land inside it.
    char line[kVisible + 1];
    std::memcpy(line, lineBuffer, kVisible);
    line[kVisible] = '\n';
    std::fwrite(line, 1, sizeof line, stdout);
    std::fflush(stdout);
}

void ZUPSysOdtNewLine()
{
    const ZUPSysOdtLockGuard lock;
    std::fputc('\n', stdout);
}
