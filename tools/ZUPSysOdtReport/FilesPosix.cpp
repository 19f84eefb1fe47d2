/*
 * Wraps the POSIX calls for files, arguments and program lookup; paths pass through as plain
 * bytes, and a failed open or move leaves errno for the caller.
 */
#include "Files.h"

#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zupsysodt::report {

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    // With an argc of 0 there is no program name to skip, and the range is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return std::fopen(path.c_str(), mode);
}

int OpenForReading(const std::string& path)
{
    // O_NONBLOCK makes opening a FIFO that has no writer return at once instead of waiting, and
    // O_CLOEXEC keeps the descriptor out of programs executed later.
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
    // Inode numbers repeat across devices, so both numbers must match.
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
    // An empty entry stands for the current folder, and <= also visits one after a final colon:
    // "/bin:" tries /bin and then ".", and an unset PATH tries just ".".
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
    // Found in no folder, the bare name goes back unchanged.
    return program;
}

void WriteText(std::FILE* stream, const std::string& text)
{
    std::fputs(text.c_str(), stream);
}

void UseBinaryStandardStreams() {}

} // namespace zupsysodt::report
