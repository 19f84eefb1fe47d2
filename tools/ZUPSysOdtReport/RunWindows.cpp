// Windows: the program's output comes through a named pipe read with
// overlapped I/O, so that the loop waits on it, the program and the tool's
// interruption at once; a log on standard input (which may not be opened
// for overlapped I/O) is read on a thread of its own.
#include "Clock.h"
#include "Files.h"
#include "Run.h"
#include "Summary.h"

#include <windows.h>

#include <io.h>

#include <cstdio>
#include <string>

namespace report_tool {

namespace {

constexpr DWORD kTickMilliseconds = 100;

HANDLE interruption = nullptr;
volatile LONG interruptedBy = 0;

BOOL WINAPI OnControl(DWORD type)
{
    // As the signals a POSIX tool would see.
    const LONG signal = type == CTRL_C_EVENT       ? 2
                        : type == CTRL_BREAK_EVENT ? 21
                        : type == CTRL_CLOSE_EVENT ? 1
                                                   : 15;
    InterlockedCompareExchange(&interruptedBy, signal, 0);
    SetEvent(interruption);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
        type == CTRL_SHUTDOWN_EVENT)
        Sleep(4000); // the process ends when this returns: let it finish
    return TRUE;
}

// One command line that the program's C runtime splits back into command.
std::string Quote(const std::string& argument)
{
    if (!argument.empty() &&
        argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

// Whether CreateProcess would run the program through cmd.exe.
bool IsBatchFile(const std::string& program)
{
    const std::size_t dot = program.find_last_of(".\\/");
    if (dot == std::string::npos || program[dot] != '.')
        return false;
    std::string extension = program.substr(dot);
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == ".bat" || extension == ".cmd";
}

// The command line of cmd.exe that runs a batch file with its arguments,
// each as cmd.exe reads it: in quotes where it holds a blank or a character
// cmd.exe acts on. A quote, a "%" (expanded even in quotes) or a line break
// cannot be passed so: false, and why.
bool BatchCommandLine(const std::vector<std::string>& command,
                      std::string& line, std::string& why)
{
    // No AutoRun commands, no delayed expansion ("!"); /s: the outer
    // quotes go, the rest stays as it is.
    line = "cmd.exe /d /e:on /v:off /s /c \"";
    for (std::size_t i = 0; i < command.size(); ++i) {
        const std::string& argument = command[i];
        if (argument.find_first_of("\"%\r\n") != std::string::npos ||
            argument.find('\0') != std::string::npos) {
            why = "cmd.exe, which runs batch files, would take part of " +
                  std::string(i == 0 ? "its name" : "an argument") + " ('" +
                  argument +
                  "') as its own: a batch file cannot be given a quote, a % "
                  "or a line break";
            return false;
        }
        const bool plain =
            i > 0 && !argument.empty() &&
            argument.find_first_of(" \t&|<>()^,;=!") == std::string::npos;
        line +=
            (i == 0 ? "" : " ") + (plain ? argument : "\"" + argument + "\"");
    }
    line += "\"";
    return true;
}

std::string LastError()
{
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, GetLastError(), 0, text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r'))
        message.pop_back();
    return message;
}

void TakeInterruption(StopPolicy& policy)
{
    ResetEvent(interruption);
    policy.Interrupted(static_cast<int>(interruptedBy), SecondsSinceStart());
}

DWORD Milliseconds(const StopPolicy& policy)
{
    return static_cast<DWORD>(policy.WaitSeconds(SecondsSinceStart(),
                                                 kTickMilliseconds / 1000.0) *
                              1000) +
           1;
}

// A log read to its end on a thread of its own; the loop's callbacks run
// under one lock, and nothing is handed on once the loop has stopped.
struct LogReader
{
    HANDLE input;
    const Events* events;
    CRITICAL_SECTION lock;
    HANDLE done;
    bool failed = false;
    bool stopped = false;
};

DWORD WINAPI ReadLogThread(void* argument)
{
    LogReader& reader = *static_cast<LogReader*>(argument);
    char chunk[65536];
    DWORD got = 0;
    for (;;) {
        if (!ReadFile(reader.input, chunk, sizeof chunk, &got, nullptr)) {
            const DWORD error = GetLastError();
            reader.failed = error != ERROR_BROKEN_PIPE &&
                            error != ERROR_HANDLE_EOF &&
                            error != ERROR_OPERATION_ABORTED;
            break;
        }
        if (got == 0)
            break;
        EnterCriticalSection(&reader.lock);
        if (!reader.stopped)
            reader.events->input(chunk, got, SecondsSinceStart());
        LeaveCriticalSection(&reader.lock);
    }
    SetEvent(reader.done);
    return 0;
}

// The program's output on its way to the tool's standard output, written
// by a thread of its own, so that a stalled reader holds up nothing of the
// tool's own decisions.
class PassThrough
{
  public:
    static constexpr std::size_t kLimit = 1 << 20;

    PassThrough()
    {
        InitializeCriticalSection(&lock);
        InitializeConditionVariable(&changed);
    }

    void Colour() { colour = true; }
    // The program's output has ended: what waits for the rest of a tag.
    void End()
    {
        const std::string rest = colours.Flush();
        if (!rest.empty())
            Add(rest.data(), rest.size(), false);
    }

    void Add(const char* data, std::size_t size, bool colourTags = true)
    {
        EnterCriticalSection(&lock);
        if (!gone) {
            if (colour && colourTags)
                pending += colours.Colour(data, size);
            else
                pending.append(data, size);
            if (thread == nullptr)
                thread = CreateThread(nullptr, 0, Writer, this, 0, nullptr);
            if (thread == nullptr)
                Write(); // no thread: written here
        }
        WakeAllConditionVariable(&changed);
        LeaveCriticalSection(&lock);
    }

    bool Full()
    {
        EnterCriticalSection(&lock);
        const bool full = !gone && pending.size() > kLimit;
        LeaveCriticalSection(&lock);
        return full;
    }

    // Once the run is being stopped, what the reader has not taken is
    // dropped, and a write it holds up is cancelled.
    void Abandon()
    {
        EnterCriticalSection(&lock);
        gone = true;
        pending.clear();
        const HANDLE writer = thread;
        WakeAllConditionVariable(&changed);
        LeaveCriticalSection(&lock);
        if (writer != nullptr)
            CancelSynchronousIo(writer);
    }

    // Waits until everything is written, or the tool is interrupted.
    // True when the deadline dropped what was left.
    bool Drain(HANDLE interrupted, double deadline)
    {
        for (;;) {
            EnterCriticalSection(&lock);
            const bool done = gone || (pending.empty() && !writing);
            LeaveCriticalSection(&lock);
            if (done || WaitForSingleObject(interrupted, 10) == WAIT_OBJECT_0)
                return false;
            if (deadline > 0 && SecondsSinceStart() >= deadline) {
                Abandon();
                return true;
            }
        }
    }

  private:
    static DWORD WINAPI Writer(void* argument)
    {
        PassThrough& self = *static_cast<PassThrough*>(argument);
        EnterCriticalSection(&self.lock);
        for (;;) {
            while (!self.gone && self.pending.empty())
                SleepConditionVariableCS(&self.changed, &self.lock, INFINITE);
            if (self.gone)
                break;
            self.Write();
        }
        LeaveCriticalSection(&self.lock);
        return 0;
    }

    // Called with the lock held; gives it up while writing.
    void Write()
    {
        std::string chunk;
        chunk.swap(pending);
        writing = true;
        LeaveCriticalSection(&lock);
        DWORD written = 0;
        const bool good =
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), chunk.data(),
                      static_cast<DWORD>(chunk.size()), &written, nullptr) != 0;
        EnterCriticalSection(&lock);
        writing = false;
        // The reader went away: the report does not need it.
        if (!good)
            gone = true;
    }

    CRITICAL_SECTION lock;
    CONDITION_VARIABLE changed;
    std::string pending;
    bool writing = false;
    bool gone = false;
    HANDLE thread = nullptr;
    bool colour = false;
    TagColours colours; // used by the reading thread alone
};

PassThrough passThrough;

} // namespace

bool PrepareProcess()
{
    interruption = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    return _fileno(stdin) >= 0 && GetStdHandle(STD_INPUT_HANDLE) != nullptr &&
           GetStdHandle(STD_INPUT_HANDLE) != INVALID_HANDLE_VALUE;
}

RunResult ReadLog(int fd, const Events& events)
{
    LogReader* reader =
        new LogReader{reinterpret_cast<HANDLE>(_get_osfhandle(fd)),
                      &events,
                      {},
                      CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    InitializeCriticalSection(&reader->lock);
    HANDLE thread = CreateThread(nullptr, 0, ReadLogThread, reader, 0, nullptr);
    StopPolicy policy(0, false, SecondsSinceStart());
    while (!policy.Done()) {
        // No program to ask or end.
        if (!policy.TakeStep(
                SecondsSinceStart(), [] {}, [] {}))
            break;
        HANDLE handles[2] = {interruption, reader->done};
        const DWORD woken =
            WaitForMultipleObjects(2, handles, FALSE, Milliseconds(policy));
        if (woken == WAIT_TIMEOUT) {
            EnterCriticalSection(&reader->lock);
            events.idle(SecondsSinceStart());
            LeaveCriticalSection(&reader->lock);
        } else if (woken == WAIT_OBJECT_0) {
            TakeInterruption(policy);
        } else {
            if (reader->failed)
                policy.Unreadable();
            policy.InputEnded();
        }
    }
    RunResult result;
    result.stop = policy.Reason();
    EnterCriticalSection(&reader->lock);
    reader->stopped = true;
    LeaveCriticalSection(&reader->lock);
    if (WaitForSingleObject(reader->done, 0) != WAIT_OBJECT_0) {
        // Stopped early: the thread's read is cancelled where it can be;
        // else it ends with the process, handing nothing on.
        CancelSynchronousIo(thread);
        if (WaitForSingleObject(reader->done, 1000) != WAIT_OBJECT_0) {
            CloseHandle(thread);
            return result;
        }
    }
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(reader->done);
    DeleteCriticalSection(&reader->lock);
    delete reader;
    return result;
}

RunResult Run(const std::vector<std::string>& command, double timeout,
              const Events& events, bool colourTags)
{
    if (colourTags)
        passThrough.Colour();
    RunResult result;
    const auto notStarted = [&](const std::string& why) {
        result.end = {ProgramEnd::How::NotStarted, 0, why};
        return result;
    };
    std::string line;
    std::wstring application;
    if (IsBatchFile(command[0])) {
        std::string why;
        if (!BatchCommandLine(command, line, why))
            return notStarted(why);
        wchar_t system[MAX_PATH];
        const UINT size = GetSystemDirectoryW(system, MAX_PATH);
        if (size == 0 || size >= MAX_PATH)
            return notStarted("GetSystemDirectory: " + LastError());
        application = std::wstring(system) + L"\\cmd.exe";
    } else {
        for (const std::string& argument : command)
            line += (line.empty() ? "" : " ") + Quote(argument);
    }
    // In UTF-16: the ANSI code page would lose every other character.
    std::wstring wideLine = Wide(line);

    // The read end is this tool's, for overlapped reads; the write end the
    // program's standard output.
    static LONG pipes = 0;
    const std::string name = "\\\\.\\pipe\\ZUPSysOdtReport-" +
                             std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(InterlockedIncrement(&pipes));
    HANDLE readEnd = CreateNamedPipeA(
        name.c_str(),
        PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
            FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    if (readEnd == INVALID_HANDLE_VALUE)
        return notStarted("CreateNamedPipe: " + LastError());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE writeEnd = CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
    if (writeEnd == INVALID_HANDLE_VALUE) {
        const std::string error = LastError();
        CloseHandle(readEnd);
        return notStarted("CreateFile of the pipe: " + error);
    }

    // The program and whatever it starts, ended together; also when this
    // tool goes away.
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job != nullptr &&
        !SetInformationJobObject(job, JobObjectExtendedLimitInformation,
                                 &limits, sizeof limits)) {
        CloseHandle(job);
        job = nullptr;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // CreateProcess looks for the program in this tool's folder and the
    // current folder before the PATH. A process group of its own takes the
    // polite request to end (CTRL_BREAK_EVENT) without this tool.
    const BOOL created = CreateProcessW(
        application.empty() ? nullptr : application.c_str(), &wideLine[0],
        nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP,
        nullptr, nullptr, &startup, &process);
    const std::string error = created ? "" : LastError();
    CloseHandle(writeEnd);
    if (!created) {
        CloseHandle(readEnd);
        if (job != nullptr)
            CloseHandle(job);
        return notStarted(error);
    }
    if (job != nullptr && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);

    const auto endByForce = [&] {
        if (job != nullptr)
            TerminateJobObject(job, 1);
        else
            TerminateProcess(process.hProcess, 1);
    };
    StopPolicy policy(timeout, true, SecondsSinceStart());
    OVERLAPPED overlapped{};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    char chunk[65536];
    bool reading = false;
    for (;;) {
        const double now = SecondsSinceStart();
        const bool goOn = policy.TakeStep(
            now,
            [&] {
                GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
            },
            endByForce);
        if (policy.Stopping())
            passThrough.Abandon();
        if (!goOn || policy.Done())
            break;
        if (!reading && !policy.InputHasEnded() && !passThrough.Full()) {
            ResetEvent(overlapped.hEvent);
            if (ReadFile(readEnd, chunk, sizeof chunk, nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING) {
                reading = true;
            } else if (GetLastError() == ERROR_BROKEN_PIPE) {
                policy.InputEnded();
                passThrough.End();
            } else {
                policy.Unreadable();
            }
            continue;
        }
        HANDLE waitOn[3];
        DWORD count = 0;
        waitOn[count++] = interruption;
        // A program that has ended stays signalled: waited for no more.
        if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0)
            policy.ProgramEnded(SecondsSinceStart());
        else
            waitOn[count++] = process.hProcess;
        if (reading)
            waitOn[count++] = overlapped.hEvent;
        const DWORD woken =
            WaitForMultipleObjects(count, waitOn, FALSE, Milliseconds(policy));
        if (woken == WAIT_TIMEOUT) {
            events.idle(SecondsSinceStart());
            continue;
        }
        if (woken >= WAIT_OBJECT_0 + count)
            continue;
        const HANDLE which = waitOn[woken - WAIT_OBJECT_0];
        if (which == interruption) {
            TakeInterruption(policy);
        } else if (which == process.hProcess) {
            policy.ProgramEnded(SecondsSinceStart());
        } else if (reading && which == overlapped.hEvent) {
            reading = false;
            DWORD got = 0;
            if (GetOverlappedResult(readEnd, &overlapped, &got, FALSE)) {
                if (got > 0) {
                    passThrough.Add(chunk, got);
                    events.input(chunk, got, SecondsSinceStart());
                }
            } else if (GetLastError() == ERROR_BROKEN_PIPE) {
                policy.InputEnded();
                passThrough.End();
            } else {
                policy.Unreadable();
            }
        }
    }
    result.stop = policy.Reason();
    if (reading) {
        CancelIo(readEnd);
        DWORD got = 0;
        GetOverlappedResult(readEnd, &overlapped, &got, TRUE);
    }
    CloseHandle(overlapped.hEvent);
    if (!policy.Done())
        endByForce();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    // NTSTATUS error codes: the process ended by an unhandled exception.
    result.end = {code >= 0xC0000000UL ? ProgramEnd::How::Exception
                                       : ProgramEnd::How::Exited,
                  code,
                  {}};
    CloseHandle(readEnd);
    CloseHandle(process.hProcess);
    if (job != nullptr)
        CloseHandle(job);
    return result;
}

bool TerminalShowsColour(int fd)
{
#if !defined(ENABLE_VIRTUAL_TERMINAL_PROCESSING)
    constexpr DWORD ENABLE_VIRTUAL_TERMINAL_PROCESSING = 0x0004;
#endif
    const HANDLE handle =
        GetStdHandle(fd == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        !GetConsoleMode(handle, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) !=
           0;
}

bool DrainPassThrough(double deadline)
{
    return passThrough.Drain(interruption, deadline);
}

} // namespace report_tool
