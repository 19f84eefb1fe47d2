// VORMutex: the mutual-exclusion lock of VORSysMultiThreading.
//
// This is a small stand-in for the platform library of the same name. It
// offers the four operations its users rely on: construction with three
// integers, Lock, Unlock and destruction.
//
// The class's size and alignment are part of the binary interface between a
// module that holds a VORMutex and the library that implements it. The
// stand-in keeps its lock in opaque storage of a fixed size, so that nothing
// of the C++ standard library or of the platform's lock shows in the layout.
// The platform's own library can stand in for this one only in a build
// compiled against that library's own header.
#ifndef VORSYSMULTITHREADING_VORMUTEX_H
#define VORSYSMULTITHREADING_VORMUTEX_H

#if defined(_WIN32) || defined(__CYGWIN__)
#  if defined(VORSYSMULTITHREADING_BUILDING)
#    define VORSYSMULTITHREADING_API __declspec(dllexport)
#  else
#    define VORSYSMULTITHREADING_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__) || defined(__clang__)
#  define VORSYSMULTITHREADING_API __attribute__((visibility("default")))
#else
#  define VORSYSMULTITHREADING_API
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

    // Bytes of opaque storage the implementation keeps its lock in.
    static const int kStorageSize = 64;

  private:
    alignas(8) unsigned char m_storage[kStorageSize];
};

#endif
