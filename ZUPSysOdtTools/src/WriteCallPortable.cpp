// Where the library has no system call of its own: the C library's, whose
// result a handler that lands as it returns cannot learn.
#include "WriteCall.h"

#if !defined(ZUPSYSODT_OWN_WRITEV)
#  include <cerrno>

#  include <sys/syscall.h>
#  include <unistd.h>

extern "C" long zupsysodt_writev(int fd, const iovec* parts, int count,
                                 long* result, std::uint64_t)
{
    const long wrote = ::syscall(SYS_writev, fd, parts, count);
    *result = wrote < 0 ? -errno : wrote;
    return *result;
}

namespace zupsysodt {

long CancellableWritev(int fd, const iovec* parts, int count, long* result,
                       std::uint64_t)
{
    const long wrote = ::writev(fd, parts, count);
    *result = wrote < 0 ? -errno : wrote;
    return *result;
}

long ResultBeforeSignal(const WriteCall&)
{
    return kNoResult;
}

} // namespace zupsysodt
#endif
