// Writes result lines for the tests that watch a whole process:
//   line_writer <count>
// An empty line comes before every third result line; every fifth check
// fails, so the exit code is 1 from five lines on.
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstdlib>

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
    for (long i = 0; i < count; ++i) {
        if (i % 3 == 2)
            ZUPSysOdtNewLine();
        ZUPSysOdtEvaluateReturnCode(i % 5 != 4, "line %ld", i);
    }
    return ZUPSysOdtEvaluateFinalReturnCode();
}
