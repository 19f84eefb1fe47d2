// Feeds arbitrary bytes as the message of a result line and checks the line:
// 91 characters and a newline, the message's leading characters, the dot
// leader and the tag ending in column 91, and the result and return code.
//
// The first byte picks the call, the rest is the message, passed through
// "%s" (so it ends at its first zero byte).
#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

constexpr std::size_t kVisible = 91;
constexpr std::size_t kLine = kVisible + 1;
const char kOk[] = "[ OK ]";
const char kFailed[] = "< FAILED >";

int output = -1; // the scratch file that stdout writes to

[[noreturn]] void Fail(const char* what, const std::string& line)
{
    std::fprintf(stderr, "result line invariant broken: %s\nline: \"%s\"\n",
                 what, line.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr || dup2(fileno(scratch), 1) < 0)
        std::abort();
    output = fileno(scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string message(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
    const char* text = message.c_str();

    if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0)
        std::abort();
    ZUPSysOdtInitializeReturnCode();

    bool ok = false;
    bool returned = false;
    switch (data[0] % 4) {
    case 0:
        ok = true;
        returned = ZUPSysOdtEvaluateReturnCode(true, "%s", text);
        break;
    case 1:
        returned = ZUPSysOdtEvaluateReturnCode(false, "%s", text);
        break;
    case 2:
        ok = true;
        returned = ZUPSysOdtEvaluateSuccessReturnedCode("%s", text);
        break;
    default:
        returned = ZUPSysOdtEvaluateFailureReturnedCode("%s", text);
        break;
    }

    char bytes[2 * kLine] = {};
    const ssize_t got = pread(output, bytes, sizeof bytes, 0);
    const std::string line(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);

    if (returned != ok)
        Fail("wrong result", line);
    if (ZUPSysOdtEvaluateFinalReturnCode() != (ok ? 0 : 1))
        Fail("wrong return code", line);
    if (line.size() != kLine || line[kVisible] != '\n')
        Fail("not 91 characters and a newline", line);

    const std::string tag = ok ? kOk : kFailed;
    const std::size_t room = kVisible - tag.size();
    const std::size_t shown = std::min(std::strlen(text), room);
    if (line.compare(0, shown, text, shown) != 0)
        Fail("message not at the start", line);
    if (line.find_first_not_of('.', shown) != room)
        Fail("dot leader", line);
    if (line.compare(room, tag.size(), tag) != 0)
        Fail("tag not ending in column 91", line);
    return 0;
}
