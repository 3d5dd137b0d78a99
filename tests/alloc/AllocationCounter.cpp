// Replaces the global allocator for the allocation-counting test binary: every heap allocation made
// while counting is on is counted.
#include "AllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace
{
// Off by default, so allocations made during static start-up and test setup are not counted.
std::atomic<bool> counting { false };
// Relaxed increments are enough because the total is read only after counting is switched off;
// allocations from any thread during the window count toward it.
std::atomic<long> allocations { 0 };

void noteAllocation() noexcept
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
// The C library's own entry points; the replacements below forward to these so that they do not
// call back into themselves.
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t n)
{
    noteAllocation();
    return __libc_malloc (n);
}

void* calloc (size_t n, size_t s)
{
    noteAllocation();
    return __libc_calloc (n, s);
}

void* realloc (void* p, size_t n)
{
    noteAllocation();
    return __libc_realloc (p, n);
}

int posix_memalign (void** out, size_t alignment, size_t n)
{
    noteAllocation();
    *out = __libc_memalign (alignment, n);
    // Returns ENOMEM when no aligned block could be obtained, since posix_memalign reports failure
    // through its return value.
    return *out != nullptr ? 0 : ENOMEM;
}

void* aligned_alloc (size_t alignment, size_t n)
{
    noteAllocation();
    return __libc_memalign (alignment, n);
}
}

void* operator new (size_t n)
{
    noteAllocation();
    // A zero-byte request still gets a distinct non-null block, as operator new must return one.
    if (void* p = __libc_malloc (n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n)
{
    return operator new (n);
}

void* operator new (size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new[] (size_t n, const std::nothrow_t&) noexcept
{
    noteAllocation();
    return __libc_malloc (n == 0 ? 1 : n);
}

void* operator new (size_t n, std::align_val_t a)
{
    noteAllocation();
    if (void* p = __libc_memalign ((size_t) a, n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (size_t n, std::align_val_t a)
{
    return operator new (n, a);
}

// Every delete form frees with std::free because every new above takes its block from the C
// library allocator.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, size_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { std::free (p); }

namespace morvane::test
{
void startCountingAllocations() noexcept
{
    // Reset before enabling, so the count starts at zero for this window.
    allocations = 0;
    counting = true;
}

long stopCountingAllocations() noexcept
{
    counting = false;
    return allocations.load();
}
} // namespace morvane::test
