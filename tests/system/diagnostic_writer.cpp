// Reports COUNT checks, "check 0" to "check COUNT-1", each right after the
// diagnostics that explain it, with no pause between them:
//   diagnostic_writer MODE COUNT
// smoke:    "connecting I" on standard output, flushed, then "refused I" on
//           standard error
// burst:    "a I" and "c I" on standard output, "b I" and "d I" on standard
//           error, nothing flushed
// note:     "note I" on standard error, written right after check I-1
// child:    "child I" on standard error, written by a child process
// buffered: "buffered I" left in stdout's buffer, then "error I" on
//           standard error, by fputs
// Every check fails, as a check that says why does. The report tests hold
// each line to the check after it (run_test).
//   diagnostic_writer say TEXT
// writes TEXT and a line end to standard error: the child.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "StartCopy.h"

int main(int argc, char** argv)
{
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "say") == 0 && argc > 2) {
        std::fprintf(stderr, "%s\n", argv[2]);
        return 0;
    }
    const long count = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10;
    const bool note = std::strcmp(mode, "note") == 0;
    if (note)
        std::fprintf(stderr, "note 0\n");
    for (long i = 0; i < count; ++i) {
        if (std::strcmp(mode, "smoke") == 0) {
            std::printf("connecting %ld\n", i);
            std::fflush(stdout);
            std::fprintf(stderr, "refused %ld\n", i);
        } else if (std::strcmp(mode, "burst") == 0) {
            std::printf("a %ld\n", i);
            std::fprintf(stderr, "b %ld\n", i);
            std::printf("c %ld\n", i);
            std::fprintf(stderr, "d %ld\n", i);
        } else if (std::strcmp(mode, "child") == 0) {
            StartCopy(argv[0], {"say", "child " + std::to_string(i)}, true);
        } else if (std::strcmp(mode, "buffered") == 0) {
            std::printf("buffered %ld\n", i);
            // Left in stderr's buffer too where the C runtime keeps one for
            // a pipe (Windows').
            std::fputs(("error " + std::to_string(i) + "\n").c_str(), stderr);
        }
        ZUPSysOdtEvaluateReturnCode(false, "check %ld", i);
        if (note && i + 1 < count)
            std::fprintf(stderr, "note %ld\n", i + 1);
    }
    return ZUPSysOdtEvaluateFinalReturnCode();
}
