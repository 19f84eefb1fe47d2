// The line's output where the library shares stdio's buffer (glibc's
// FILE): to stdout's descriptor with a write of its own, after the bytes
// stdio holds. Built only where the configure step finds glibc's FILE
// (LineOutputGlibc.cpp); LineOutputPosix.cpp falls back to stdio.
#ifndef ZUPSYSODTTOOLS_SRC_LINEOUTPUTDIRECT_H
#define ZUPSYSODTTOOLS_SRC_LINEOUTPUTDIRECT_H

#include "ModuleLock.h"

#include <ZUPSysOdtTools/ZUPSysOdtTools.h>

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace zupsysodt {

// Writes the line, or one newline, as WriteLine and WriteNewLine say; false
// where the library cannot write to the descriptor itself (no descriptor,
// or a position only stdio knows), and stdio must. Where lines were handed
// over and the call may write them (FinishHandOver), its line goes first in
// one write with them.
bool WriteLineDirect(std::FILE* stream, const char* line, std::size_t size)
    ZUPSYSODT_REQUIRES(moduleLock);
bool WriteNewLineDirect(std::FILE* stream) ZUPSYSODT_REQUIRES(moduleLock);

// Under contention: holding no lock, where another thread holds stdout's
// (LockGuard::TryOnce failed), formats the result line and hands it over to
// be written with other waiting threads' lines, or writes them all itself;
// returns once it is out. False, with nothing done, where no slot is free:
// the caller then waits for the locks.
bool HandLineOver(const char* tag, const char* format, std::va_list values)
    ZUPSYSODTTOOLS_PRINTF(2, 0) ZUPSYSODT_EXCLUDES(moduleLock);

// The threads whose lines a call wrote, woken once it has let the locks go:
// made before them, destroyed after.
class HandOverWakes
{
  public:
    HandOverWakes() = default;
    ~HandOverWakes()
    {
        if (count_ != 0)
            Wake();
    }
    HandOverWakes(const HandOverWakes&) = delete;
    HandOverWakes& operator=(const HandOverWakes&) = delete;

    void Add(void* slot);

  private:
    void Wake();

    void* slots_[64];
    std::size_t count_ = 0;
};

// The list of lines handed over (its head), and how many threads whose
// lines were written wait to be woken (LineOutputGlibc.cpp).
extern std::atomic<void*> linesHandedOver;
extern std::size_t threadsToWake ZUPSYSODT_GUARDED_BY(moduleLock);

// Whether lines wait to be written by another thread, or threads whose
// lines this call wrote wait to be woken.
inline bool HandOverPending() ZUPSYSODT_REQUIRES(moduleLock)
{
    return !WritesAlone() &&
           (linesHandedOver.load(std::memory_order_relaxed) != nullptr ||
            threadsToWake != 0);
}

// Before a call that holds the locks lets them go: where stdout's lock is
// its alone (no group of the host's around the call) and it is the
// outermost call, writes the lines handed over meanwhile (WriteLineDirect
// writes the call's own line with them where some wait already); and
// gives wakes the threads to wake.
void FinishHandOver(const LockGuard& lock, HandOverWakes& wakes)
    ZUPSYSODT_REQUIRES(moduleLock);

// In a child of fork: the lines its parent's threads handed over are theirs.
void ResetHandOverInChild();

} // namespace zupsysodt

#endif
