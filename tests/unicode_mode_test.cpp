// Windows: a host that put stdout in a Unicode translation mode
// (_setmode(_fileno(stdout), _O_U16TEXT) and the like) gets its result lines
// and empty lines as text of that mode, between its own wide lines.
#include "support/ChildProcess.h"
#include "support/OutputCapture.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include <fcntl.h>
#include <io.h>

namespace {

using zupsysodt_test::ChildOutput;
using zupsysodt_test::kFailed;
using zupsysodt_test::kOk;
using zupsysodt_test::kVisible;

bool UnderWine()
{
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr &&
           GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::string Line(const std::string& message, const char* tag)
{
    return message +
           std::string(kVisible - std::strlen(tag) - message.size(), '.') +
           tag + "\n";
}

// ASCII text as the stream writes it: newlines as CR LF, in UTF-16LE when
// wide.
std::string Encoded(const std::string& text, bool utf16)
{
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            out += '\r';
            if (utf16)
                out += '\0';
        }
        out += c;
        if (utf16)
            out += '\0';
    }
    return out;
}

struct ModeCase
{
    const char* name;
    int mode;
    bool wide;  // the host writes with wprintf
    bool utf16; // what reaches the file
};

const ModeCase kModes[] = {
    {"_O_TEXT", _O_TEXT, false, false},
    {"_O_WTEXT", _O_WTEXT, true, true},
    {"_O_U16TEXT", _O_U16TEXT, true, true},
    {"_O_U8TEXT", _O_U8TEXT, true, false},
};

const ModeCase* current;

TEST(UnicodeMode, LinesComeOutInTheStreamsMode)
{
    for (const ModeCase& mode : kModes) {
        SCOPED_TRACE(mode.name);
        if (mode.mode == _O_U8TEXT && UnderWine()) {
            // Wine's _setmode reports _O_U8TEXT as _O_WTEXT, so the mode
            // does not survive being read; not run here.
            continue;
        }
        current = &mode;
        const std::string got = ChildOutput([] {
            _setmode(_fileno(stdout), current->mode);
            // The mode as reading it gives it back (Wine reads _O_U16TEXT as
            // _O_WTEXT, which writes the same).
            static int before;
            before = _setmode(_fileno(stdout), current->mode);
            if (current->wide)
                std::wprintf(L"host %d\n", 1);
            else
                std::printf("host %d\n", 1);
            ZUPSysOdtEvaluateSuccessReturnedCode("%s", "first");
            ZUPSysOdtNewLine();
            ZUPSysOdtEvaluateFailureReturnedCode("%s", "second");
            ZUPSysOdtNewLine();
            ZUPSysOdtNewLine();
            ZUPSysOdtEvaluateSuccessReturnedCode("%d%% done", 50);
            if (current->wide)
                std::wprintf(L"host %d\n", 2);
            else
                std::printf("host %d\n", 2);
            std::fflush(stdout);
            // The library left the mode as it found it.
            const int after = _setmode(_fileno(stdout), _O_BINARY);
            _exit(after == before ? 0 : 3);
        });
        const std::string expected = "host 1\n" + Line("first", kOk) + "\n" +
                                     Line("second", kFailed) + "\n\n" +
                                     Line("50% done", kOk) + "host 2\n";
        EXPECT_EQ(got, Encoded(expected, mode.utf16));
    }
}

// Another thread writes to the same text-mode descriptor while the main
// thread reports: learning the stream's mode must not switch it, even for a
// moment, or that thread's newlines come out without their CR.
TEST(UnicodeMode, OtherWritersKeepTheTextMode)
{
    const std::string got = ChildOutput([] {
        _setmode(_fileno(stdout), _O_TEXT);
        static volatile bool stop = false;
        const HANDLE writer = CreateThread(
            nullptr, 0,
            [](void*) -> DWORD {
                while (!stop)
                    _write(1, "w\n", 2);
                return 0;
            },
            nullptr, 0, nullptr);
        for (int i = 0; i < 5000; ++i)
            ZUPSysOdtEvaluateReturnCode(i % 4 != 0, "check %d", i);
        stop = true;
        WaitForSingleObject(writer, INFINITE);
        _exit(0);
    });
    std::size_t bare = 0;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] == '\n' && (i == 0 || got[i - 1] != '\r'))
            ++bare;
    EXPECT_EQ(bare, 0u) << "newlines without CR in " << got.size() << " bytes";
}

} // namespace
