// Files and the command line in UTF-8 on every platform. On Windows the
// narrow interfaces of the system and the C runtime take the ANSI code
// page, which loses every other character: these take UTF-16 there.
#ifndef ZUPSYSODTREPORT_FILES_H
#define ZUPSYSODTREPORT_FILES_H

#include "Writers.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace zupsysodt::report {

// The tool's arguments, without its own name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

std::FILE* OpenFile(const std::string& path, const char* mode);
// Opens what path names to write into it as it is (a FIFO, a device, a
// file, made where there is none), at once: a FIFO without a reader is
// refused (ENXIO) rather than waited for. Null, and errno, where it cannot.
std::FILE* OpenInPlace(const std::string& path);
// Appends text to the file path names (made where there is none) in one
// write, which the system puts at the file's end whole, also beside other
// processes appending (O_APPEND; on Windows under a lock of the whole file
// that such runs share); a FIFO without a reader is refused. False, and
// why with the error of the call that failed.
bool AppendWhole(const std::string& path, const std::string& text,
                 std::string* err);
// A descriptor for reading, not inherited by the program the tool runs.
int OpenForReading(const std::string& path);
void CloseDescriptor(int fd);
bool MoveOver(const std::string& from, const std::string& to);
void RemoveFile(const std::string& path);

bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
// Whether two paths name one existing file.
bool SameFile(const std::string& a, const std::string& b);
// Whether the open descriptor fd is the file path names, where the system
// can tell (Windows has no file numbers to compare: false there).
bool SameFile(int fd, const std::string& path);
// The file a program name runs, as the system finds it: on POSIX the
// PATH's first match where the name names no folder; on Windows
// CreateProcess's search (this tool's folder, the current one, the system's,
// then the PATH), with the ".exe" it appends, as the file Windows opens
// (trailing dots and blanks dropped, a short name made long). The name
// itself where no file is found.
std::string ProgramFile(const std::string& program);

// Writes text (UTF-8) to a standard stream: to a Windows console as its
// characters, elsewhere as it is.
void WriteText(std::FILE* stream, const std::string& text);

// A temporary file of the tool's own, removed when closed and not
// inherited by the program it runs: in TMPDIR (TEMP on Windows), else in
// the system's folder for them, else in fallback. Null when none can be
// made (errno says why).
std::FILE* TemporaryFile(const std::string& fallback);

// A new file in the folder of path, for a whole document that then replaces
// path (its name in temporary); where the system has modes, the mode of the
// file it replaces, else the one a new file gets. Null when it cannot be
// made.
std::FILE* OpenBeside(const std::string& path, std::string* temporary);

// What --output path names, in target (symbolic links followed where that
// is safe), and whether a report is written into it in place (a FIFO, a
// terminal, /dev/null) rather than replacing it (a regular file, or none
// yet). False when it cannot take a report (a directory, a link that is not
// followed), and why.
bool OutputTarget(const std::string& path, std::string* target, bool* inPlace,
                  std::string* err);

// The folder of path, or "." when it names none.
std::string FolderOf(const std::string& path);

// The local time of when.
std::tm LocalTime(std::time_t when);

// What the report's formats take of the system: TemporaryFile (in TMPDIR,
// else in the current folder) and LocalTime.
ReportSystem SystemForReports();

// Standard input and output pass bytes through as they are (on Windows,
// no text-mode translation).
void UseBinaryStandardStreams();

#if defined(_WIN32)
// UTF-16 and UTF-8, where a lone surrogate (which a Windows name or argument
// may hold) keeps its own three bytes, so that it comes back as it was.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const wchar_t* wide);
// The system's message for error, its inserts (%1, ...) left as they are.
std::string SystemMessage(unsigned long error);
#endif

} // namespace zupsysodt::report

#endif
