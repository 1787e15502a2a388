/*
 * Replaces operator new and delete, the C allocator and the pthread lock calls, so that a call can
 * be counted before it is forwarded to the real one. Counting happens only on a thread that is
 * between begin and end: the flag and the running counts are thread-local, and end adds them to
 * the probe's tally. Operator new goes straight to the underlying allocator and not through the
 * replaced malloc, so one new counts once.
 */
#include "RealTimeProbe.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

// AddressSanitizer brings its own malloc family, which a program cannot replace beside it; there
// the probe counts operator new and delete and the locks, and the sanitizer keeps the rest.
#if defined(__SANITIZE_ADDRESS__)
#define QW_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Tested in a nested block, because a preprocessor without __has_feature could not parse the
// condition if it were joined to the line above.
#define QW_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifndef QW_SANITIZED_ALLOCATOR
// Defined as 0 or 1 in every case, since it is used in ordinary expressions as well as in #if.
#define QW_SANITIZED_ALLOCATOR 0
#endif

// glibc's own allocator under its public names, so the replacements below can forward to it.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* p, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* p);
}

namespace
{
// Where operator new and delete get their memory: glibc's allocator, or the sanitizer's.
void* systemAllocate (std::size_t size) noexcept
{
    // Calling malloc here in the plain build would land in the replacement below and count the
    // same allocation twice.
    return QW_SANITIZED_ALLOCATOR ? std::malloc (size) : __libc_malloc (size);
}

void* systemAllocateAligned (std::size_t alignment, std::size_t size) noexcept
{
    if (QW_SANITIZED_ALLOCATOR)
    {
        void* p = nullptr;
        return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
    }
    return __libc_memalign (alignment, size);
}

void systemFree (void* p) noexcept
{
    // Has to mirror the two functions above: a block must go back to the allocator it came from.
    if (QW_SANITIZED_ALLOCATOR)
        std::free (p);
    else
        __libc_free (p);
}
} // namespace

namespace
{
// Plain thread-locals in the executable: reading them allocates nothing and takes no lock.
thread_local bool watching = false;
// Counts of the current stretch on this thread, kept apart from the probe so that the replaced
// functions can reach them without knowing which probe is active.
thread_local qw::test::RealTimeCounts seen;

void noteAllocation() noexcept
{
    if (watching)
        ++seen.allocations;
}

void noteRelease (void* p) noexcept
{
    // Freeing null does no work, so it is not counted.
    if (watching && p != nullptr)
        ++seen.releases;
}

void noteLock() noexcept
{
    if (watching)
        ++seen.locks;
}

// The next definition of a symbol after this executable's, looked up once.
template <typename Function>
Function next (std::atomic<Function>& slot, const char* name) noexcept
{
    // Two threads arriving together may both look the symbol up, but they store the same address.
    // Guarding this with a mutex would call back into the replaced lock function.
    auto f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

using MutexCall = int (*) (pthread_mutex_t*);
using RwCall = int (*) (pthread_rwlock_t*);
// One slot for each function, as a filled slot is returned without a look at the name. They are
// constant-initialised, so a lock taken while other static objects are being constructed already
// finds them valid.
std::atomic<MutexCall> realMutexLock { nullptr }, realMutexTryLock { nullptr };
std::atomic<RwCall> realReadLock { nullptr }, realWriteLock { nullptr };

void* newOrThrow (std::size_t size)
{
    noteAllocation();
    // A request for 0 bytes must still yield a usable pointer from new, whereas malloc may answer
    // it with null, which would be taken for a failure here.
    if (void* p = systemAllocate (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* alignedNewOrThrow (std::size_t size, std::align_val_t alignment)
{
    noteAllocation();
    if (void* p = systemAllocateAligned (static_cast<std::size_t> (alignment), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    noteRelease (p);
    systemFree (p);
}
} // namespace

// Seen from outside the program (its build exports them), so the libraries it opens call these too.
#define QW_INTERPOSED __attribute__ ((visibility ("default")))

#if ! QW_SANITIZED_ALLOCATOR
// The __libc names do not lead back to these public ones, so forwarding neither recurses nor
// counts again.
extern "C"
{
    QW_INTERPOSED void* malloc (std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    QW_INTERPOSED void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    QW_INTERPOSED void* realloc (void* p, std::size_t size) noexcept
    {
        // Counts as one allocation and no release, whether the block grows in place, moves or
        // shrinks.
        noteAllocation();
        return __libc_realloc (p, size);
    }

    QW_INTERPOSED void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    QW_INTERPOSED void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        // Shares memalign with the function above; such blocks are given back through the ordinary
        // free.
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    QW_INTERPOSED int posix_memalign (void** out, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation();
        *out = __libc_memalign (alignment, size);
        return *out != nullptr ? 0 : ENOMEM;
    }

    QW_INTERPOSED void free (void* p) noexcept
    {
        release (p);
    }
}
#endif

// These are replaced in the sanitized build too. Unlocking is not counted, so a lock and its
// unlock add one.
extern "C"
{
    QW_INTERPOSED int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        noteLock();
        return next (realMutexLock, "pthread_mutex_lock") (m);
    }

    QW_INTERPOSED int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        // An attempt counts whether or not it gets the mutex.
        noteLock();
        return next (realMutexTryLock, "pthread_mutex_trylock") (m);
    }

    QW_INTERPOSED int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        noteLock();
        return next (realReadLock, "pthread_rwlock_rdlock") (l);
    }

    QW_INTERPOSED int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        noteLock();
        return next (realWriteLock, "pthread_rwlock_wrlock") (l);
    }
}

void* operator new (std::size_t size)
{
    return newOrThrow (size);
}

void* operator new[] (std::size_t size)
{
    return newOrThrow (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // Counts and allocates by itself, because failure has to come back as null here and not as an
    // exception.
    noteAllocation();
    return systemAllocate (size == 0 ? 1 : size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return systemAllocate (size == 0 ? 1 : size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return alignedNewOrThrow (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return alignedNewOrThrow (size, alignment);
}

void operator delete (void* p) noexcept
{
    release (p);
}

void operator delete[] (void* p) noexcept
{
    release (p);
}

// Neither the size nor the alignment is needed to free a block, so the forms below end in the same
// release.
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

namespace qw::test
{
void RealTimeProbe::begin() noexcept
{
    // Cleared before the flag goes up, so each stretch starts from zero. Stretches on one thread
    // must not nest: an inner one would wipe the outer one's counts and switch its watching off.
    seen = {};
    watching = true;
}

void RealTimeProbe::end() noexcept
{
    // Switched off first, so that nothing after the work is counted. The counts are added to the
    // tally: stretches with 3 and 2 allocations leave 5.
    watching = false;
    tally.allocations += seen.allocations;
    tally.releases += seen.releases;
    tally.locks += seen.locks;
}
} // namespace qw::test
