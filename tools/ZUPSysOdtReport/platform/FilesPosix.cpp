#include "Files.h"

#include "Error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zupsysodt::report {

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

namespace {

// Opens path to write without waiting for a FIFO's reader, then blocking.
int OpenToWrite(const std::string& path, int flags)
{
    const int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | flags,
             0666);
    if (fd < 0)
        return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

std::FILE* OpenInPlace(const std::string& path)
{
    const int fd = OpenToWrite(path, O_TRUNC);
    if (fd < 0)
        return nullptr;
    std::FILE* const file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

bool AppendWhole(const std::string& path, const std::string& text,
                 std::string* err)
{
    const int fd = OpenToWrite(path, O_APPEND);
    if (fd < 0)
        return SetError(err,
                        "cannot open " + path + ": " + std::strerror(errno));
    std::size_t done = 0;
    int error = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(fd, text.data() + done, text.size() - done);
        if (wrote > 0)
            done += static_cast<std::size_t>(wrote);
        else if (wrote < 0 && errno == EINTR)
            continue;
        else {
            error = wrote < 0 ? errno : EIO;
            break;
        }
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        return SetError(err, "cannot append to " + path + ": " +
                                 std::strerror(error));
    return true;
}

int OpenForReading(const std::string& path)
{
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

void CloseDescriptor(int fd)
{
    close(fd);
}

bool MoveOver(const std::string& from, const std::string& to)
{
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const std::string& path)
{
    std::remove(path.c_str());
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool IsDirectory(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

namespace {

bool Same(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    struct stat infoA;
    struct stat infoB;
    return stat(a.c_str(), &infoA) == 0 && stat(b.c_str(), &infoB) == 0 &&
           Same(infoA, infoB);
}

bool SameFile(int fd, const std::string& path)
{
    struct stat open;
    struct stat named;
    return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 &&
           Same(open, named);
}

std::string ProgramFile(const std::string& program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char* path = std::getenv("PATH");
    const std::string folders = path == nullptr ? "" : path;
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty())
            folder = ".";
        const std::string candidate = folder + "/" + program;
        if (Exists(candidate))
            return candidate;
        start = end + 1;
    }
    return program;
}

std::FILE* OpenBeside(const std::string& path, std::string* temporary)
{
    const std::size_t slash = path.rfind('/');
    *temporary = slash == std::string::npos
                     ? "." + path
                     : path.substr(0, slash + 1) + "." + path.substr(slash + 1);
    *temporary += ".XXXXXX";
    const int fd = mkostemp(&(*temporary)[0], O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // A report it replaces keeps its mode; a new one is as open(2)
    // would create it.
    struct stat existing;
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        fchmod(fd, existing.st_mode & 07777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr)
        close(fd);
    return file;
}

bool OutputTarget(const std::string& path, std::string* resolved, bool* inPlace,
                  std::string* err)
{
    // A symbolic link is followed: what it names is written, not the link.
    // Only where the system's link protection (fs.protected_symlinks) lets
    // this user follow it: not a link in a sticky folder that anyone may
    // write to (such as /tmp) that neither this user nor the folder's owner
    // owns, which another user may have planted.
    std::string target = path;
    struct stat link;
    for (int hops = 0; hops < 40 && lstat(target.c_str(), &link) == 0 &&
                       S_ISLNK(link.st_mode);
         ++hops) {
        struct stat folder;
        if (stat(FolderOf(target).c_str(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) != 0 &&
            (folder.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() &&
            link.st_uid != folder.st_uid) {
            return SetError(
                err, "--output " + path + ": the symbolic link " + target +
                         " belongs to another user in a sticky folder "
                         "that anyone may write to; it is not followed");
        }
        char text[4096];
        const ssize_t got = readlink(target.c_str(), text, sizeof text - 1);
        if (got < 0)
            break;
        text[got] = '\0';
        target =
            text[0] == '/' ? std::string(text) : FolderOf(target) + "/" + text;
    }
    *resolved = target;
    struct stat info;
    if (stat(target.c_str(), &info) != 0) {
        if (errno != ENOENT)
            return SetError(err, "cannot write " + path + ": " +
                                     std::strerror(errno));
        *inPlace = false;
    } else if (S_ISREG(info.st_mode)) {
        *inPlace = false;
    } else if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        *inPlace = true;
    } else {
        return SetError(err, "--output " + path + " is " +
                                 (S_ISDIR(info.st_mode)
                                      ? "a directory"
                                      : "neither a file nor a device"));
    }
    return true;
}

std::tm LocalTime(std::time_t when)
{
    std::tm parts{};
    localtime_r(&when, &parts);
    return parts;
}

std::FILE* TemporaryFile(const std::string& fallback)
{
    std::vector<std::string> folders;
    if (const char* tmpdir = std::getenv("TMPDIR"))
        if (*tmpdir != '\0')
            folders.push_back(tmpdir);
    folders.push_back(P_tmpdir);
    folders.push_back(fallback);
    int error = 0;
    for (const std::string& folder : folders) {
        std::string path = folder + "/.ZUPSysOdtReport.XXXXXX";
        const int fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0) {
            error = errno;
            continue;
        }
        unlink(path.c_str());
        std::FILE* file = fdopen(fd, "w+b");
        if (file != nullptr)
            return file;
        error = errno;
        close(fd);
    }
    errno = error;
    return nullptr;
}

void WriteText(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
}

void UseBinaryStandardStreams() {}

} // namespace zupsysodt::report
