// Loaded ahead of the C library into runs of the built program (LD_PRELOAD) by the fault injection
// tests, calls of the system that fail as they may on a real one:
// - the start of the thread numbered KESTRUNE_FAIL_THREAD (from 1) fails as on a system out of
//   threads, and with KESTRUNE_FAIL_LATER_THREADS set every start after it too: the program must
//   then do on the threads it has what the missing one would have done;
// - with KESTRUNE_FAIL_FSTAT set to an errno, every fstat fails with it, leaving the buffer as a
//   folder's: what a failed call leaves there is not to be read.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
using FileStat = int (*)(int, struct stat*);
using FileStat64 = int (*)(int, struct stat64*);

long setting(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr ? std::atol(text) : 0;
}

template <typename Stat, typename Next>
int failed_stat(int fd, Stat* st, Next next) {
    static const long error = setting("KESTRUNE_FAIL_FSTAT");
    if (error == 0) return next(fd, st);
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFDIR | 0755;
    errno = static_cast<int>(error);
    return -1;
}

}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    static const auto next = reinterpret_cast<ThreadStart>(dlsym(RTLD_NEXT, "pthread_create"));
    static const long failing = setting("KESTRUNE_FAIL_THREAD");
    static const bool later_too = std::getenv("KESTRUNE_FAIL_LATER_THREADS") != nullptr;
    static std::atomic<long> started{0};
    const long number = ++started;
    if (failing > 0 && (number == failing || (later_too && number > failing))) return EAGAIN;
    return next(thread, attributes, start, argument);
}

extern "C" int fstat(int fd, struct stat* st) {
    static const auto next = reinterpret_cast<FileStat>(dlsym(RTLD_NEXT, "fstat"));
    return failed_stat(fd, st, next);
}

extern "C" int fstat64(int fd, struct stat64* st) {
    static const auto next = reinterpret_cast<FileStat64>(dlsym(RTLD_NEXT, "fstat64"));
    return failed_stat(fd, st, next);
}
