// Clang's thread-safety analysis (-Wthread-safety): what a lock guards and
// which functions need it, checked at compile time. Other compilers see
// nothing of it.
#ifndef ZUPSYSODTTOOLS_SRC_THREADSAFETY_H
#define ZUPSYSODTTOOLS_SRC_THREADSAFETY_H

#if defined(__has_attribute)
#  if __has_attribute(capability)
#    define ZUPSYSODT_THREAD_ANNOTATION(x) __attribute__((x))
#  endif
#endif
#if !defined(ZUPSYSODT_THREAD_ANNOTATION)
#  define ZUPSYSODT_THREAD_ANNOTATION(x)
#endif

#define ZUPSYSODT_CAPABILITY(name) ZUPSYSODT_THREAD_ANNOTATION(capability(name))
#define ZUPSYSODT_SCOPED_CAPABILITY ZUPSYSODT_THREAD_ANNOTATION(scoped_lockable)
#define ZUPSYSODT_GUARDED_BY(x) ZUPSYSODT_THREAD_ANNOTATION(guarded_by(x))
#define ZUPSYSODT_REQUIRES(...)                                                \
  ZUPSYSODT_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZUPSYSODT_ACQUIRE(...)                                                 \
  ZUPSYSODT_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZUPSYSODT_RELEASE(...)                                                 \
  ZUPSYSODT_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZUPSYSODT_TRY_ACQUIRE(...)                                             \
  ZUPSYSODT_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZUPSYSODT_EXCLUDES(...)                                                \
  ZUPSYSODT_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZUPSYSODT_NO_THREAD_SAFETY_ANALYSIS                                    \
  ZUPSYSODT_THREAD_ANNOTATION(no_thread_safety_analysis)

#endif
