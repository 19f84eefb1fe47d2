/*
 * Does file work through the wide-character Windows calls, with Wide turning the tool's UTF-8
 * strings into UTF-16 on the way out and Utf8 turning the command line into UTF-8 on the way in.
 */
#include "Files.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wchar.h>

namespace zupsysodt::report {

std::wstring Wide(const std::string& utf8)
{
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here. The first call
    // below measures, the second fills.
    if (utf8.empty())
        return std::wstring();
    const int size = MultiByteToWideChar(
        CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                        &wide[0], size);
    return wide;
}

std::string Utf8(const wchar_t* wide)
{
    // A length of -1 counts the terminator too: two UTF-8 bytes give a size of 3 and are cut back
    // to 2. A size of 1 is empty text and 0 a failure; both give an empty string.
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], size, nullptr, nullptr);
    utf8.resize(static_cast<std::size_t>(size - 1));
    return utf8;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
    // The wide command line keeps characters that argv can lose in the ANSI code page; argv serves
    // when the split fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(Utf8(wide[i]));
    LocalFree(wide);
    return arguments;
}

std::FILE* OpenFile(const std::string& path, const char* mode)
{
    return _wfopen(Wide(path).c_str(), Wide(mode).c_str());
}

int OpenForReading(const std::string& path)
{
    return _wopen(Wide(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

void CloseDescriptor(int fd)
{
    _close(fd);
}

bool MoveOver(const std::string& from, const std::string& to)
{
    // A reader holding the report open keeps it from being replaced for a
    // moment.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                        MOVEFILE_REPLACE_EXISTING))
            return true;
        // 50 tries with 20 ms after each give a reader about a second to close the file.
        Sleep(20);
    }
    // MoveFileExW reports through GetLastError, while Spool::Replace makes its message from errno.
    errno = EACCES;
    return false;
}

void RemoveFile(const std::string& path)
{
    _wremove(Wide(path).c_str());
}

namespace {

bool Stat(const std::string& path, struct _stat64& info)
{
    return _wstat64(Wide(path).c_str(), &info) == 0;
}

} // namespace

bool Exists(const std::string& path)
{
    struct _stat64 info;
    return Stat(path, info);
}

bool IsDirectory(const std::string& path)
{
    struct _stat64 info;
    return Stat(path, info) && (info.st_mode & _S_IFDIR) != 0;
}

bool SameFile(const std::string& a, const std::string& b)
{
    // No file numbers to compare: the full names are compared instead.
    wchar_t fullA[_MAX_PATH];
    wchar_t fullB[_MAX_PATH];
    // Case is ignored in the comparison. Only b has to exist; a name too long for its buffer
    // counts as different.
    return Exists(b) &&
           _wfullpath(fullA, Wide(a).c_str(), _MAX_PATH) != nullptr &&
           _wfullpath(fullB, Wide(b).c_str(), _MAX_PATH) != nullptr &&
           _wcsicmp(fullA, fullB) == 0;
}

bool SameFile(int, const std::string&)
{
    return false;
}

const char kPathSeparator = ';';

void UseBinaryStandardStreams()
{
    // Bytes pass through as they are; the report ends lines with "\n".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace zupsysodt::report
