// Preloaded into the program: the system has no thread to spare for the
// threads whose code is in the library NO_THREAD_FROM names (the toolkit's,
// by default: the download's worker; the C++ library's: its writing and
// hashing threads), as when a process has reached its limit, while GLib's,
// libcurl's and the rest start as usual.
#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstring>

#ifndef NO_THREAD_FROM
#define NO_THREAD_FROM "libwx_base"
#endif

using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(start), &where) && where.dli_fname && std::strstr(where.dli_fname, NO_THREAD_FROM))
        return EAGAIN;
    static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return real(thread, attributes, start, argument);
}
