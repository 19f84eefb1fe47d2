// POSIX: where the C library's FILE can be shared (glibc), the line goes
// to the descriptor with what stdio holds (LineOutputGlibc.cpp); other C
// libraries keep their buffer to themselves, and there stdio writes the
// line.
#include "LineOutput.h"

#if defined(ZUPSYSODT_DIRECT_OUTPUT)
#  include "LineOutputDirect.h"
#endif

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include <poll.h>
#include <unistd.h>

namespace zupsysodt {

namespace {

// A call that holds no lock (WritesAlone): its bytes go to the descriptor
// at once, in one write where it takes them (a pipe takes a line whole),
// past short writes, signals and a full non-blocking descriptor; stdio's
// buffer, which another thread may be using, is left alone.
void WriteAlone(std::FILE* stream, const char* data, std::size_t size)
{
    const int fd = fileno(stream);
    while (fd >= 0 && size > 0) {
        const ssize_t wrote = ::write(fd, data, size);
        if (wrote > 0) {
            data += wrote;
            size -= static_cast<std::size_t>(wrote);
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return;
        } else if (wrote == 0 || errno != EINTR) {
            return;
        }
    }
}

} // namespace

void WriteLine(std::FILE* stream, const char* line, std::size_t size)
{
    if (WritesAlone()) {
        WriteAlone(stream, line, size);
        return;
    }
#if defined(ZUPSYSODT_DIRECT_OUTPUT)
    if (WriteLineDirect(stream, line, size))
        return;
#endif
    // No descriptor (a memory stream), a position only stdio knows, or no
    // way into stdio's buffer.
    WriteThroughStdio(stream, line, size, IsWide(stream));
}

void WriteNewLine(std::FILE* stream)
{
    if (WritesAlone()) {
        WriteAlone(stream, "\n", 1);
        return;
    }
#if defined(ZUPSYSODT_DIRECT_OUTPUT)
    if (WriteNewLineDirect(stream))
        return;
#endif
    NewLineThroughStdio(stream, IsWide(stream));
}

} // namespace zupsysodt
