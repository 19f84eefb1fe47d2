// VORMutex: the mutual-exclusion lock of VORSysMultiThreading.
//
// This is a small stand-in for the platform library of the same name. It
// offers the four operations its users rely on: construction with three
// integers, Lock, Unlock and destruction. The library can be swapped for the
// platform's own build at link or load time.
#ifndef VORSYSMULTITHREADING_VORMUTEX_H
#define VORSYSMULTITHREADING_VORMUTEX_H

#include <mutex>

#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(VORSYSMULTITHREADING_BUILDING)
#define VORSYSMULTITHREADING_API __declspec(dllexport)
#else
#define VORSYSMULTITHREADING_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define VORSYSMULTITHREADING_API __attribute__((visibility("default")))
#else
#define VORSYSMULTITHREADING_API
#endif

class VORSYSMULTITHREADING_API VORMutex
{
  public:
    // The three arguments are accepted for compatibility with the platform
    // library; this stand-in always builds a plain, non-recursive mutex.
    VORMutex(int kind, int shared, int spinCount);
    ~VORMutex();

    VORMutex(const VORMutex&) = delete;
    VORMutex& operator=(const VORMutex&) = delete;

    // Returns once the calling thread holds the mutex alone.
    void Lock();
    // Gives up the hold; must be called by the thread that locked.
    void Unlock();

  private:
    std::mutex m_mutex;
};

#endif
