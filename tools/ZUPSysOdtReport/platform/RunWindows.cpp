// Windows: the program's output comes through a named pipe read with
// overlapped I/O, so that the loop waits on it, the program and the tool's
// interruption at once; a log on standard input (which may not be opened
// for overlapped I/O) is read on a thread of its own.
#include "Clock.h"
#include "Error.h"
#include "Files.h"
#include "PassThrough.h"
#include "Run.h"
#include "Text.h"
#include "WindowsRules.h"

#include <windows.h>

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace zupsysodt::report {

namespace {

HANDLE interruption = nullptr;
volatile LONG interruptedBy = 0;

// The console's control events, as the signals a POSIX tool would see.
constexpr LONG kSignalInterrupt = 2;  // SIGINT: Ctrl+C
constexpr LONG kSignalHangUp = 1;     // SIGHUP: the console closes
constexpr LONG kSignalBreak = 21;     // SIGBREAK: Ctrl+Break
constexpr LONG kSignalTerminate = 15; // SIGTERM: log-off, shut-down

LONG SignalOf(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
        return kSignalInterrupt;
    case CTRL_BREAK_EVENT:
        return kSignalBreak;
    case CTRL_CLOSE_EVENT:
        return kSignalHangUp;
    default:
        return kSignalTerminate;
    }
}

BOOL WINAPI OnControl(DWORD type)
{
    const LONG signal = SignalOf(type);
    InterlockedCompareExchange(&interruptedBy, signal, 0);
    SetEvent(interruption);
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT ||
        type == CTRL_SHUTDOWN_EVENT)
        Sleep(4000); // the process ends when this returns: let it finish
    return TRUE;
}

// The system's message for the last error, its inserts (%1, ...) filled
// with insert (the program's name).
std::string LastError(const std::string& insert = "")
{
    return FillInserts(SystemMessage(GetLastError()), insert);
}

// A handle of the tool's own, closed with it.
class Handle
{
  public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const
    {
        return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE;
    }
    void Reset(HANDLE handle = nullptr)
    {
        if (Valid())
            CloseHandle(handle_);
        handle_ = handle;
    }

  private:
    HANDLE handle_ = nullptr;
};

void TakeInterruption(StopPolicy& policy)
{
    ResetEvent(interruption);
    policy.Interrupted(static_cast<int>(interruptedBy), SecondsSinceStart());
}

DWORD Milliseconds(const StopPolicy& policy)
{
    return static_cast<DWORD>(
        WaitMilliseconds(policy.WaitSeconds(SecondsSinceStart(), kTick)));
}

// Waits for the first of handles (those that are null left out: the
// interruption's event when it could not be made); the index of the one
// that is signalled, or -1 on a time-out or failure (failed says which).
int WaitForFirst(const HANDLE* handles, DWORD count, DWORD milliseconds,
                 bool* failed)
{
    HANDLE waitOn[MAXIMUM_WAIT_OBJECTS];
    int index[MAXIMUM_WAIT_OBJECTS];
    DWORD used = 0;
    for (DWORD i = 0; i < count; ++i) {
        if (handles[i] == nullptr)
            continue;
        waitOn[used] = handles[i];
        index[used++] = static_cast<int>(i);
    }
    const DWORD woken =
        used == 0 ? (Sleep(milliseconds), WAIT_TIMEOUT)
                  : WaitForMultipleObjects(used, waitOn, FALSE, milliseconds);
    *failed = woken != WAIT_TIMEOUT && woken >= WAIT_OBJECT_0 + used;
    if (woken == WAIT_TIMEOUT || *failed)
        return -1;
    return index[woken - WAIT_OBJECT_0];
}

// A log read to its end on a thread of its own; the loop's callbacks run
// under one lock, and nothing is handed on once the loop has stopped.
struct LogReader
{
    LogReader(HANDLE from, const Events& to) : input(from), events(&to)
    {
        InitializeCriticalSection(&lock);
    }
    ~LogReader() { DeleteCriticalSection(&lock); }

    HANDLE input;
    const Events* events;
    CRITICAL_SECTION lock;
    Handle done{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    bool failed = false;
    bool stopped = false;
};

DWORD WINAPI ReadLogThread(void* argument)
{
    LogReader& reader = *static_cast<LogReader*>(argument);
    char chunk[kReadSize];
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
    SetEvent(reader.done.Get());
    return 0;
}

} // namespace

// The pass-through, written by a thread of its own; the reading thread and
// the writer share it under one lock.
class ProgramRun::Output
{
  public:
    // To the tool's standard handle which (STD_OUTPUT_HANDLE or
    // STD_ERROR_HANDLE).
    Output(DWORD which, bool colourTags) : which_(which)
    {
        InitializeCriticalSection(&lock_);
        InitializeConditionVariable(&changed_);
        pass_.Begin(colourTags);
    }
    ~Output()
    {
        if (thread_ != nullptr)
            CloseHandle(thread_);
        DeleteCriticalSection(&lock_);
    }

    void Add(const char* data, std::size_t size)
    {
        EnterCriticalSection(&lock_);
        pass_.Add(data, size);
        Started();
        LeaveCriticalSection(&lock_);
    }

    void End()
    {
        EnterCriticalSection(&lock_);
        pass_.End();
        Started();
        LeaveCriticalSection(&lock_);
    }

    bool Full()
    {
        EnterCriticalSection(&lock_);
        const bool full = pass_.Full();
        LeaveCriticalSection(&lock_);
        return full;
    }

    bool EndsMidLine()
    {
        EnterCriticalSection(&lock_);
        const bool midLine = pass_.EndsMidLine();
        LeaveCriticalSection(&lock_);
        return midLine;
    }

    // What the reader has not taken is dropped, and a write it holds up is
    // cancelled.
    void Abandon()
    {
        EnterCriticalSection(&lock_);
        pass_.Abandon();
        const HANDLE writer = writing_ ? thread_ : nullptr;
        LeaveCriticalSection(&lock_);
        if (writer != nullptr)
            CancelSynchronousIo(writer);
    }

    // Waits until everything is written, or the tool is interrupted.
    // True when the deadline dropped what was left.
    bool Drain(HANDLE interrupted, double deadline)
    {
        for (;;) {
            EnterCriticalSection(&lock_);
            const bool done = !pass_.Waiting();
            LeaveCriticalSection(&lock_);
            if (done || WaitForSingleObject(interrupted, 10) == WAIT_OBJECT_0)
                return false;
            if (deadline > 0 && SecondsSinceStart() >= deadline) {
                Abandon();
                return true;
            }
        }
    }

    // Drops what waits and ends the writer; false where its write could not
    // be cancelled within a second: it then uses this until the process
    // ends.
    bool Stop()
    {
        EnterCriticalSection(&lock_);
        stopping_ = true;
        WakeAllConditionVariable(&changed_);
        LeaveCriticalSection(&lock_);
        Abandon();
        return thread_ == nullptr ||
               WaitForSingleObject(thread_, 1000) == WAIT_OBJECT_0;
    }

  private:
    // Called with the lock held: the writer, started with the first bytes,
    // is woken; without a thread they are written here.
    void Started()
    {
        if (thread_ == nullptr)
            thread_ = CreateThread(nullptr, 0, Writer, this, 0, nullptr);
        if (thread_ == nullptr)
            while (pass_.Waiting())
                WriteNext();
        WakeAllConditionVariable(&changed_);
    }

    static DWORD WINAPI Writer(void* argument)
    {
        Output& self = *static_cast<Output*>(argument);
        EnterCriticalSection(&self.lock_);
        while (!self.stopping_) {
            if (self.pass_.Waiting())
                self.WriteNext();
            else
                SleepConditionVariableCS(&self.changed_, &self.lock_, INFINITE);
        }
        LeaveCriticalSection(&self.lock_);
        return 0;
    }

    // Called with the lock held; gives it up while writing.
    void WriteNext()
    {
        std::size_t size = 0;
        const char* data = pass_.Next(kReadSize, &size);
        // A copy: Add may move the buffer while the lock is given up.
        const std::string chunk(data, size);
        writing_ = true;
        LeaveCriticalSection(&lock_);
        DWORD written = 0;
        const bool good =
            WriteFile(GetStdHandle(which_), chunk.data(),
                      static_cast<DWORD>(chunk.size()), &written, nullptr) != 0;
        EnterCriticalSection(&lock_);
        writing_ = false;
        if (!good) {
            pass_.Abandon(); // the reader went away
            return;
        }
        pass_.Wrote(written);
        if (written == 0) {
            // A full pipe in no-wait mode takes nothing: tried again soon,
            // not at once.
            LeaveCriticalSection(&lock_);
            Sleep(10);
            EnterCriticalSection(&lock_);
        }
    }

    DWORD which_;
    CRITICAL_SECTION lock_;
    CONDITION_VARIABLE changed_;
    PassThrough pass_;
    bool writing_ = false;
    bool stopping_ = false;
    HANDLE thread_ = nullptr;
};

namespace {

// Whether CreateProcess failed because there was no such file.
bool NotFoundError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The list of the handles a program inherits, its standard ones that can
// be inherited, once each, in startup's attributes; where it cannot be
// made, the program inherits as before.
class InheritOnly
{
  public:
    explicit InheritOnly(STARTUPINFOEXW& startup)
    {
        for (const HANDLE handle :
             {startup.StartupInfo.hStdInput, startup.StartupInfo.hStdOutput,
              startup.StartupInfo.hStdError}) {
            DWORD flags = 0;
            if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                GetHandleInformation(handle, &flags) &&
                (flags & HANDLE_FLAG_INHERIT) != 0 &&
                std::find(handles_, handles_ + count_, handle) ==
                    handles_ + count_)
                handles_[count_++] = handle;
        }
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* const list =
            reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (count_ == 0 || size == 0 ||
            !InitializeProcThreadAttributeList(list, 1, 0, &size))
            return;
        if (!UpdateProcThreadAttribute(
                list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_,
                count_ * sizeof(HANDLE), nullptr, nullptr)) {
            DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
        startup.lpAttributeList = list_;
    }
    ~InheritOnly()
    {
        if (list_ != nullptr)
            DeleteProcThreadAttributeList(list_);
    }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;

    DWORD Flags() const
    {
        return list_ != nullptr ? EXTENDED_STARTUPINFO_PRESENT : 0;
    }

  private:
    HANDLE handles_[3] = {};
    std::size_t count_ = 0;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

// The program the tool runs, what it starts, and the read end of the pipe
// of its standard output (and error). A program still there when this
// goes away is ended, with all it started, and waited for.
class Program
{
  public:
    Program() = default;
    ~Program()
    {
        if (process_.Valid() && !finished_)
            Finish(true);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Starts the program; with errorsToo, its standard error is the one
    // pipe of its standard output too, so that the pipe holds both in the
    // order they were written; else it is the tool's.
    bool Start(const std::vector<std::string>& command, bool errorsToo,
               std::string* err)
    {
        std::wstring application;
        std::wstring line;
        if (!CommandLine(command, &application, &line, err))
            return false;
        Handle writeEnd;
        if (!OpenPipe(output_, writeEnd, err))
            return false;
        MakeJob();
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.StartupInfo.hStdOutput = writeEnd.Get();
        startup.StartupInfo.hStdError =
            errorsToo ? writeEnd.Get() : GetStdHandle(STD_ERROR_HANDLE);
        // The program inherits its standard handles alone, not every
        // inheritable handle of the tool's.
        const InheritOnly inherited(startup);
        PROCESS_INFORMATION process{};
        // CreateProcess looks for the program in this tool's folder and the
        // current folder before the PATH. A process group of its own takes
        // the polite request to end (CTRL_BREAK_EVENT) without this tool.
        if (!CreateProcessW(application.empty() ? nullptr : application.c_str(),
                            &line[0], nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP |
                                inherited.Flags(),
                            nullptr, nullptr, &startup.StartupInfo, &process)) {
            notFound_ = NotFoundError(GetLastError());
            return SetError(err, LastError(command[0]));
        }
        writeEnd.Reset();
        process_.Reset(process.hProcess);
        id_ = process.dwProcessId;
        if (job_.Valid() &&
            !AssignProcessToJobObject(job_.Get(), process.hProcess))
            job_.Reset();
        ResumeThread(process.hThread);
        CloseHandle(process.hThread);
        return true;
    }

    HANDLE Output() const { return output_.Get(); }

    // After a failed Start: whether the program was not found.
    bool NotFound() const { return notFound_; }
    HANDLE Process() const { return process_.Get(); }

    void AskToEnd() const { GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, id_); }
    void ForceEnd() const
    {
        if (job_.Valid())
            TerminateJobObject(job_.Get(), 1);
        else
            TerminateProcess(process_.Get(), 1);
    }

    // Tells policy once the program has ended; true then (a program that
    // has ended stays signalled: it is waited for no more).
    bool Watch(StopPolicy& policy, double now) const
    {
        if (WaitForSingleObject(process_.Get(), 0) != WAIT_OBJECT_0)
            return false;
        policy.ProgramEnded(now);
        return true;
    }

    // Ends the program first when endFirst, waits for it and says how it
    // ended.
    ProgramEnd Finish(bool endFirst)
    {
        if (endFirst)
            ForceEnd();
        finished_ = true;
        DWORD code = 0;
        if (WaitForSingleObject(process_.Get(), INFINITE) != WAIT_OBJECT_0)
            return {ProgramEnd::How::Lost, 0,
                    "WaitForSingleObject: " + LastError()};
        if (!GetExitCodeProcess(process_.Get(), &code))
            return {ProgramEnd::How::Lost, 0,
                    "GetExitCodeProcess: " + LastError()};
        // NTSTATUS error codes: the process ended by an unhandled exception.
        return {IsException(code) ? ProgramEnd::How::Exception
                                  : ProgramEnd::How::Exited,
                code,
                {}};
    }

  private:
    // The program and its command line in UTF-16 (the ANSI code page would
    // lose every other character). What runs is decided on the file
    // CreateProcess would open, which is then named to it: a batch file,
    // however its name is written, runs through cmd.exe with cmd.exe's
    // quoting.
    bool CommandLine(const std::vector<std::string>& command,
                     std::wstring* application, std::wstring* line,
                     std::string* err)
    {
        const std::string file = ProgramFile(command[0]);
        if (!Exists(file)) {
            notFound_ = true;
            SetLastError(ERROR_FILE_NOT_FOUND);
            return SetError(err, LastError(command[0]));
        }
        if (file.find(':', 2) != std::string::npos)
            return SetError(err, "'" + command[0] +
                                     "' names a stream of a file: name the "
                                     "file itself");
        std::string narrow;
        if (!WindowsCommandLine(command, file, &narrow, err))
            return false;
        if (IsBatchFile(file)) {
            wchar_t system[MAX_PATH];
            const UINT size = GetSystemDirectoryW(system, MAX_PATH);
            if (size == 0 || size >= MAX_PATH)
                return SetError(err, "GetSystemDirectory: " + LastError());
            *application = std::wstring(system) + L"\\cmd.exe";
        } else {
            *application = Wide(file);
        }
        *line = Wide(narrow);
        return true;
    }

    // The read end is this tool's, for overlapped reads; the write end the
    // program's standard output or error.
    static bool OpenPipe(Handle& readEnd, Handle& writeEnd, std::string* err)
    {
        static LONG pipes = 0;
        const std::string name = "\\\\.\\pipe\\ZUPSysOdtReport-" +
                                 std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(InterlockedIncrement(&pipes));
        readEnd.Reset(CreateNamedPipeA(
            name.c_str(),
            PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED |
                FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_BYTE | PIPE_WAIT, 1, kReadSize, kReadSize, 0, nullptr));
        if (!readEnd.Valid())
            return SetError(err, "CreateNamedPipe: " + LastError());
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        writeEnd.Reset(CreateFileA(name.c_str(), GENERIC_WRITE, 0, &inherit,
                                   OPEN_EXISTING, 0, nullptr));
        if (!writeEnd.Valid())
            return SetError(err, "CreateFile of the pipe: " + LastError());
        return true;
    }

    // The program and whatever it starts, ended together; also when this
    // tool goes away. Without a job, the program alone is ended.
    void MakeJob()
    {
        job_.Reset(CreateJobObjectA(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job_.Valid() && !SetInformationJobObject(
                                job_.Get(), JobObjectExtendedLimitInformation,
                                &limits, sizeof limits))
            job_.Reset();
    }

    Handle output_;
    Handle job_;
    Handle process_;
    DWORD id_ = 0;
    bool finished_ = false;
    bool notFound_ = false;
};

// One overlapped read of the program's output at a time.
class PipeReader
{
  public:
    PipeReader(HANDLE pipe, ProgramRun::Output& output)
        : pipe_(pipe), output_(output)
    {
        overlapped_.hEvent = event_.Get();
    }
    ~PipeReader()
    {
        if (reading_) {
            CancelIo(pipe_);
            DWORD got = 0;
            GetOverlappedResult(pipe_, &overlapped_, &got, TRUE);
        }
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    bool Reading() const { return reading_; }
    HANDLE Event() const { return event_.Get(); }

    // Starts the next read; false when none could start (the policy has
    // been told why).
    bool StartRead(StopPolicy& policy)
    {
        if (!event_.Valid()) {
            policy.Unreadable();
            return false;
        }
        ResetEvent(event_.Get());
        if (ReadFile(pipe_, chunk_, sizeof chunk_, nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            reading_ = true;
            return true;
        }
        Ended(policy);
        return false;
    }

    // The read has completed: hands on what it brought.
    void OnPipeReady(StopPolicy& policy, const Events& events)
    {
        reading_ = false;
        DWORD got = 0;
        if (!GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
            Ended(policy);
        } else if (got > 0) {
            output_.Add(chunk_, got);
            const double now = SecondsSinceStart();
            events.input(chunk_, got, now);
            policy.InputRead(got, now);
        }
    }

  private:
    // The write end closed (the output ended), or the read failed.
    void Ended(StopPolicy& policy)
    {
        const bool broken = GetLastError() == ERROR_BROKEN_PIPE;
        output_.End();
        if (broken)
            policy.InputEnded();
        else
            policy.Unreadable();
    }

    HANDLE pipe_;
    ProgramRun::Output& output_;
    Handle event_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED overlapped_{};
    char chunk_[kReadSize];
    bool reading_ = false;
};

// A run's waits: on the tool's interruption, the program's end and the
// read under way, at once.
class ProgramWaits : public RunWaits
{
  public:
    ProgramWaits(Program& program, PipeReader& reader,
                 ProgramRun::Output& output)
        : program_(program), reader_(reader), output_(output)
    {
    }

    void WatchProgram(StopPolicy& policy, double now) override
    {
        program_.Watch(policy, now);
    }
    void AskToEnd() override { program_.AskToEnd(); }
    void ForceEnd() override { program_.ForceEnd(); }
    bool PassThroughFull() override { return output_.Full(); }
    void AbandonPassThrough() override { output_.Abandon(); }

    void WaitForEvents(StopPolicy& policy, const Events& events) override
    {
        // The next reads, unless a reader of a pass-through holds them up.
        if (!reader_.Reading() && !policy.InputHasEnded() && !output_.Full() &&
            !reader_.StartRead(policy))
            return; // the policy has been told why
        HANDLE handles[3] = {interruption, nullptr, nullptr};
        if (!program_.Watch(policy, SecondsSinceStart()))
            handles[1] = program_.Process();
        if (reader_.Reading())
            handles[2] = reader_.Event();
        bool failed = false;
        switch (WaitForFirst(handles, 3, Milliseconds(policy), &failed)) {
        case 0:
            TakeInterruption(policy);
            break;
        case 1:
            policy.ProgramEnded(SecondsSinceStart());
            break;
        case 2:
            reader_.OnPipeReady(policy, events);
            break;
        default:
            if (failed)
                policy.Unreadable();
            else
                events.idle(SecondsSinceStart());
        }
    }

  private:
    Program& program_;
    PipeReader& reader_;
    ProgramRun::Output& output_;
};

// A log's waits: on the tool's interruption and the end of the thread that
// reads it; no program to ask or end.
class LogWaits : public RunWaits
{
  public:
    explicit LogWaits(LogReader& reader) : reader_(reader) {}

    void WatchProgram(StopPolicy&, double) override {}
    void AskToEnd() override {}
    void ForceEnd() override {}
    bool PassThroughFull() override { return false; }
    void AbandonPassThrough() override {}

    void WaitForEvents(StopPolicy& policy, const Events& events) override
    {
        const HANDLE handles[2] = {interruption, reader_.done.Get()};
        bool failed = false;
        const int woken =
            WaitForFirst(handles, 2, Milliseconds(policy), &failed);
        if (woken == 0) {
            TakeInterruption(policy);
        } else if (woken == 1 || failed) {
            if (reader_.failed || failed)
                policy.Unreadable();
            policy.InputEnded();
        } else {
            EnterCriticalSection(&reader_.lock);
            events.idle(SecondsSinceStart());
            LeaveCriticalSection(&reader_.lock);
        }
    }

  private:
    LogReader& reader_;
};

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
    auto reader = std::make_unique<LogReader>(
        reinterpret_cast<HANDLE>(_get_osfhandle(fd)), events);
    Handle thread;
    if (reader->done.Valid())
        thread.Reset(
            CreateThread(nullptr, 0, ReadLogThread, reader.get(), 0, nullptr));
    RunResult result;
    if (!thread.Valid()) {
        // No thread to read on: read here, to the end, without watching for
        // an interruption.
        ReadLogThread(reader.get());
        if (reader->failed)
            result.stop.why = StopReason::Why::Unreadable;
        return result;
    }
    StopPolicy policy(0, false, SecondsSinceStart());
    LogWaits waits(*reader);
    ReadUntilStopped(waits, policy, events);
    result.stop = policy.Reason();
    EnterCriticalSection(&reader->lock);
    reader->stopped = true;
    LeaveCriticalSection(&reader->lock);
    if (WaitForSingleObject(reader->done.Get(), 0) != WAIT_OBJECT_0) {
        // Stopped early: the thread's read is cancelled where it can be;
        // else it ends with the process, handing nothing on, and the reader
        // it uses stays.
        CancelSynchronousIo(thread.Get());
        if (WaitForSingleObject(reader->done.Get(), 1000) != WAIT_OBJECT_0) {
            reader.release();
            return result;
        }
    }
    WaitForSingleObject(thread.Get(), INFINITE);
    return result;
}

ProgramRun::ProgramRun(bool colourTags, bool errorsToo)
    : output_(std::make_unique<Output>(STD_OUTPUT_HANDLE, colourTags)),
      errorsToo_(errorsToo)
{
}

ProgramRun::~ProgramRun()
{
    if (!output_->Stop())
        output_.release();
}

RunResult ProgramRun::Run(const std::vector<std::string>& command,
                          double timeout, const Events& events)
{
    Program program;
    std::string err;
    RunResult result;
    if (!program.Start(command, errorsToo_, &err)) {
        result.end = {ProgramEnd::How::NotStarted,
                      program.NotFound() ? kNotFound : kCannotRun, err};
        return result;
    }
    StopPolicy policy(timeout, true, SecondsSinceStart());
    {
        PipeReader reader(program.Output(), *output_);
        ProgramWaits waits(program, reader, *output_);
        ReadUntilStopped(waits, policy, events);
    } // a read under way is cancelled
    result.stop = policy.Reason();
    result.end = program.Finish(!policy.Done());
    return result;
}

bool ProgramRun::Drain(double deadline)
{
    return output_->Drain(interruption, deadline);
}

bool ProgramRun::EndedMidLine() const
{
    return output_->EndsMidLine();
}

bool SayOnStandardError(const std::string& text, double deadline)
{
    // A console takes its characters at once; a pipe or a file goes as a
    // pass-through does, on a thread of its own, until the deadline.
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
        GetConsoleMode(handle, &mode)) {
        WriteText(stderr, text);
        return true;
    }
    std::fflush(stderr);
    auto errors = std::make_unique<ProgramRun::Output>(STD_ERROR_HANDLE, false);
    errors->Add(text.data(), text.size());
    errors->End();
    const bool dropped = errors->Drain(interruption, deadline);
    // A writer that cannot be stopped uses it until the process ends.
    if (!errors->Stop())
        errors.release();
    return !dropped;
}

bool OutputAndErrorsShareAFile()
{
    return false;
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

} // namespace zupsysodt::report
