// ZUPSysOdtTools: one fixed-width result line per check on standard output,
// and one overall return code for the whole run.
//
//   ZUPSysOdtEvaluateReturnCode(size == 3, "list has %d entries", size);
//   ...
//   return ZUPSysOdtEvaluateFinalReturnCode();
//
// Every result line is 91 characters: the message, a leader of dots and the
// tag "[ OK ]" or "< FAILED >" ending in column 91, then a newline. Standard
// output is flushed after every result line. All functions may be called from
// any thread at any time.
#ifndef ZUPSYSODTTOOLS_ZUPSYSODTTOOLS_H
#define ZUPSYSODTTOOLS_ZUPSYSODTTOOLS_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(ZUPSYSODTTOOLS_BUILDING)
#    define ZUPSYSODTTOOLS_API __declspec(dllexport)
#  else
#    define ZUPSYSODTTOOLS_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define ZUPSYSODTTOOLS_API __attribute__((visibility("default")))
#else
#  define ZUPSYSODTTOOLS_API
#endif

// Lets the compiler check a caller's format against its values. MinGW's GCC
// takes plain "printf" as the Microsoft dialect; the library formats with the
// C99 one.
#if defined(__MINGW32__) && !defined(__clang__)
#  define ZUPSYSODTTOOLS_PRINTF(format_index, first_value)                     \
    __attribute__((format(gnu_printf, format_index, first_value)))
#elif defined(__GNUC__) || defined(__clang__)
#  define ZUPSYSODTTOOLS_PRINTF(format_index, first_value)                     \
    __attribute__((format(printf, format_index, first_value)))
#else
#  define ZUPSYSODTTOOLS_PRINTF(format_index, first_value)
#endif

// Prints the formatted message with "[ OK ]" when condition is true, or with
// "< FAILED >" when it is false; a false condition sets the overall return
// code to 1. Returns condition.
ZUPSYSODTTOOLS_API bool ZUPSysOdtEvaluateReturnCode(bool condition,
                                                    const char* format, ...)
    ZUPSYSODTTOOLS_PRINTF(2, 3);

// Prints the formatted message with "[ OK ]". Returns true.
ZUPSYSODTTOOLS_API bool ZUPSysOdtEvaluateSuccessReturnedCode(const char* format,
                                                             ...)
    ZUPSYSODTTOOLS_PRINTF(1, 2);

// Prints the formatted message with "< FAILED >" and sets the overall return
// code to 1. Returns false.
ZUPSYSODTTOOLS_API bool ZUPSysOdtEvaluateFailureReturnedCode(const char* format,
                                                             ...)
    ZUPSYSODTTOOLS_PRINTF(1, 2);

// The overall return code: 0 while no failure was reported since load or the
// last reset, 1 after one. Prints nothing.
ZUPSYSODTTOOLS_API int ZUPSysOdtEvaluateFinalReturnCode();

// Sets the overall return code to 0. Prints nothing.
ZUPSYSODTTOOLS_API void ZUPSysOdtInitializeReturnCode();

// Writes an empty line ("\n"). Where stdout keeps it buffered (a fully
// buffered stream already written to) it is not flushed: the next result
// line flushes it. Elsewhere (a terminal, an unbuffered stream, one not
// yet written to) it goes out at once.
ZUPSYSODTTOOLS_API void ZUPSysOdtNewLine();

// Identifies the module; always returns 1.
extern "C" ZUPSYSODTTOOLS_API int TELVARO_VELM_INTERNAL_ZUPSysOdtTools(void);

#endif
