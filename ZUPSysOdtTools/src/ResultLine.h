// Layout and writing of result lines.
#ifndef ZUPSYSODTTOOLS_SRC_RESULTLINE_H
#define ZUPSYSODTTOOLS_SRC_RESULTLINE_H

#include <cstdarg>

#if defined(__MINGW32__) && !defined(__clang__)
#define ZUPSYSODT_VPRINTF(format_index)                                        \
    __attribute__((format(gnu_printf, format_index, 0)))
#elif defined(__GNUC__) || defined(__clang__)
#define ZUPSYSODT_VPRINTF(format_index)                                        \
    __attribute__((format(printf, format_index, 0)))
#else
#define ZUPSYSODT_VPRINTF(format_index)
#endif

// Formats the message, pads it with dots, puts tag at the end of the
// 91-character line, writes the line and a newline to stdout and flushes.
// A null tag or format counts as the empty text. The caller holds
// ZUPSysOdtMutex.
void ZUPSysOdtPrintResultLine(const char* tag, const char* format,
                              std::va_list values) ZUPSYSODT_VPRINTF(2);

#endif
