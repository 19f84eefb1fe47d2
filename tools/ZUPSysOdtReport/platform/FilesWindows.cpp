#include "Files.h"

#include "Error.h"
#include "Text.h"

#include <windows.h>

#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <wchar.h>

namespace zupsysodt::report {

std::wstring Wide(const std::string& utf8)
{
    const std::u16string units = Utf16(utf8);
    return std::wstring(units.begin(), units.end());
}

std::string Utf8(const wchar_t* wide)
{
    std::string utf8;
    Utf16Decoder units(true);
    for (const wchar_t* at = wide; *at != L'\0'; ++at)
        units.Add(static_cast<unsigned long>(*at), utf8);
    units.Finish(utf8);
    return utf8;
}

std::string SystemMessage(unsigned long error)
{
    wchar_t text[512] = {};
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, error, 0, text, sizeof text / sizeof text[0],
                   nullptr);
    return Utf8(text);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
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
    // Not inherited by the program the tool runs (N).
    return _wfopen(Wide(path).c_str(), Wide(std::string(mode) + "N").c_str());
}

std::FILE* OpenInPlace(const std::string& path)
{
    return OpenFile(path, "wb");
}

bool AppendWhole(const std::string& path, const std::string& text,
                 std::string* err)
{
    const HANDLE file =
        CreateFileW(Wide(path).c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return SetError(err, "cannot open " + path + ": " +
                                 SystemMessage(GetLastError()));
    // Other runs append under the same lock: each summary whole, at the end.
    // Asked for again while another holds it (Wine's blocking lock can
    // fail), up to 10 s.
    OVERLAPPED whole{};
    DWORD error = 0;
    for (int tries = 0;; ++tries) {
        if (LockFileEx(file,
                       LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                       MAXDWORD, MAXDWORD, &whole))
            break;
        error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION || tries == 5000)
            break;
        error = 0;
        Sleep(2);
    }
    LARGE_INTEGER end{};
    if (error == 0 && !SetFilePointerEx(file, end, nullptr, FILE_END))
        error = GetLastError();
    std::size_t done = 0;
    while (done < text.size() && error == 0) {
        const std::size_t left = text.size() - done;
        const DWORD piece = left > 0x40000000 ? 0x40000000 : DWORD(left);
        DWORD wrote = 0;
        if (!WriteFile(file, text.data() + done, piece, &wrote, nullptr))
            error = GetLastError();
        else if (wrote == 0)
            error = ERROR_WRITE_FAULT;
        done += wrote;
    }
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    if (!CloseHandle(file) && error == 0)
        error = GetLastError();
    if (error != 0)
        return SetError(err, "cannot append to " + path + ": " +
                                 SystemMessage(error));
    return true;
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
        Sleep(20);
    }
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

namespace {

constexpr DWORD kLongestPath = 32768;

// The full path Windows makes of a name; empty where it makes none.
std::wstring FullPath(const std::wstring& name)
{
    std::vector<wchar_t> full(kLongestPath);
    const DWORD size =
        GetFullPathNameW(name.c_str(), kLongestPath, full.data(), nullptr);
    return size > 0 && size < kLongestPath ? std::wstring(full.data(), size)
                                           : std::wstring();
}

// The volume and the file's number, which tell a file whatever names it.
bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info)
{
    const HANDLE file = CreateFileW(
        Wide(path).c_str(), 0,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    const BOOL got = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    return got != 0;
}

} // namespace

bool SameFile(const std::string& a, const std::string& b)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    if (FileIdentity(a, first) && FileIdentity(b, second))
        return first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
               first.nFileIndexHigh == second.nFileIndexHigh &&
               first.nFileIndexLow == second.nFileIndexLow;
    // Without numbers to compare, the full names.
    const std::wstring fullA = FullPath(Wide(a));
    const std::wstring fullB = FullPath(Wide(b));
    return Exists(b) && !fullA.empty() &&
           _wcsicmp(fullA.c_str(), fullB.c_str()) == 0;
}

bool SameFile(int, const std::string&)
{
    return false;
}

namespace {

std::wstring Folder(UINT (*get)(LPWSTR, UINT), const wchar_t* below)
{
    wchar_t folder[MAX_PATH];
    const UINT size = get(folder, MAX_PATH);
    if (size == 0 || size >= MAX_PATH)
        return std::wstring();
    return std::wstring(folder) + below;
}

// The file Windows opens for a name: its full path without trailing dots
// and blanks, short names made long; empty where no file is there.
std::wstring OpenedFile(const std::wstring& name)
{
    const std::wstring full = FullPath(name);
    if (full.empty())
        return std::wstring();
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::wstring();
    std::vector<wchar_t> long_(kLongestPath);
    const DWORD size =
        GetLongPathNameW(full.c_str(), long_.data(), kLongestPath);
    return size > 0 && size < kLongestPath ? long_.data() : full;
}

} // namespace

std::string ProgramFile(const std::string& program)
{
    std::wstring name = Wide(program);
    // CreateProcess appends ".exe" where the name has no extension; one
    // that ends in a dot it takes as it is.
    const std::size_t base = name.find_last_of(L"/\\:");
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || (base != std::wstring::npos && dot < base))
        name += L".exe";
    std::vector<std::wstring> folders;
    if (name.find_first_of(L"/\\:") == std::wstring::npos) {
        std::vector<wchar_t> self(kLongestPath);
        const DWORD size =
            GetModuleFileNameW(nullptr, self.data(), kLongestPath);
        if (size > 0 && size < kLongestPath) {
            std::wstring folder(self.data(), size);
            folders.push_back(folder.substr(0, folder.find_last_of(L"\\/")));
        }
        folders.push_back(L".");
        folders.push_back(Folder(GetSystemDirectoryW, L""));
        folders.push_back(Folder(GetWindowsDirectoryW, L"\\System"));
        folders.push_back(Folder(GetWindowsDirectoryW, L""));
        const wchar_t* path = _wgetenv(L"PATH");
        const std::wstring list = path == nullptr ? L"" : path;
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = list.find(L';', start);
            if (end == std::wstring::npos)
                end = list.size();
            if (end > start)
                folders.push_back(list.substr(start, end - start));
            start = end + 1;
        }
    } else {
        folders.push_back(std::wstring());
    }
    for (const std::wstring& folder : folders) {
        const std::wstring file =
            OpenedFile(folder.empty() ? name : folder + L"\\" + name);
        if (!file.empty())
            return Utf8(file.c_str());
    }
    return program;
}

std::FILE* OpenBeside(const std::string& path, std::string* temporary)
{
    *temporary = path + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    return OpenFile(*temporary, "wb");
}

bool OutputTarget(const std::string& path, std::string* target, bool* inPlace,
                  std::string* err)
{
    *target = path;
    struct _stat64 info;
    if (_wstat64(Wide(path).c_str(), &info) != 0 ||
        (info.st_mode & _S_IFREG) != 0) {
        *inPlace = false;
    } else if ((info.st_mode & _S_IFDIR) != 0) {
        return SetError(err, "--output " + path + " is a directory");
    } else {
        *inPlace = true;
    }
    return true;
}

std::tm LocalTime(std::time_t when)
{
    std::tm parts{};
    localtime_s(&parts, &when);
    return parts;
}

std::FILE* TemporaryFile(const std::string& fallback)
{
    // In UTF-16: a TEMP outside the ANSI code page is a folder like any.
    std::vector<std::wstring> folders;
    wchar_t system[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, system);
    if (size != 0 && size <= MAX_PATH)
        folders.push_back(system);
    folders.push_back(Wide(fallback));
    for (const std::wstring& folder : folders) {
        wchar_t path[MAX_PATH];
        if (GetTempFileNameW(folder.c_str(), L"zup", 0, path) == 0)
            continue;
        const int fd =
            _wopen(path, _O_RDWR | _O_BINARY | _O_TEMPORARY | _O_NOINHERIT);
        if (fd >= 0) {
            std::FILE* const file = _fdopen(fd, "w+b");
            if (file != nullptr)
                return file;
            _close(fd); // removed, as a temporary file
            continue;
        }
        _wremove(path);
    }
    return nullptr;
}

void WriteText(std::FILE* stream, const std::string& text)
{
    // A console shows UTF-8 bytes in its code page: it gets characters.
    const auto console =
        reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
        std::fflush(stream);
        const std::wstring wide = Wide(text);
        DWORD written = 0;
        WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()),
                      &written, nullptr);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}

void UseBinaryStandardStreams()
{
    // Bytes pass through as they are; the report ends lines with "\n".
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

} // namespace zupsysodt::report
