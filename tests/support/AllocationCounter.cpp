/*
 * Replaces the C allocator and the pthread lock calls with versions that record each call and then
 * forward it to glibc, so that tests can count them or make a chosen allocation fail. Scope
 * objects switch this on for the thread that creates them, through thread-local state, while the
 * total of live heap bytes is shared by all threads and kept outside scopes too. An allocation
 * first passes the refusal check, then reaches glibc, and is noted last; a free is noted before
 * the block is released.
 */
#include "AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>

// glibc's own allocator entry points, which ours forward to.
extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
// A depth rather than a flag: when an inner scope ends, the outer one goes on counting.
thread_local int counting = 0;
// Running totals that are not reset; a scope copies them at its start and reports the difference.
thread_local korvel::testing::Counts threadCounts;
std::atomic<std::int64_t> liveBytes { 0 };

// The first counted allocation's call stack, and the code whose calls alone count (none: all).
// backtrace() may allocate itself, hence the guard.
thread_local void* firstStack[32];
thread_local int firstStackDepth = 0;
thread_local bool capturing = false;
thread_local korvel::testing::CodeRange countedCode;

// Whether this call counts; captures the first counted allocation's stack.
bool counts (bool isAllocation)
{
    if (counting == 0)
        return false;
    if (capturing)
        return false; // the capture's own work

    capturing = true;
    void* frames[64];
    // Walking the stack is slow, so it is done just when a code range must be checked or the first
    // allocation's stack is still wanted. Otherwise depth is 0 and the loop below does nothing.
    const auto depth = countedCode.begin != nullptr || (isAllocation && firstStackDepth == 0) ? backtrace (frames, 64) : 0;
    capturing = false;

    bool within = countedCode.begin == nullptr;
    for (int i = 0; i < depth && ! within; ++i)
        within = frames[i] >= countedCode.begin && frames[i] < countedCode.end;

    if (within && isAllocation && firstStackDepth == 0)
    {
        // Up to 64 frames are searched for the range, but at most the 32 innermost are kept.
        firstStackDepth = std::min (depth, 32);
        std::copy (frames, frames + firstStackDepth, firstStack);
    }
    return within;
}

void noteAllocation (void* p)
{
    if (p == nullptr)
        return;
    // The usable size may exceed the size asked for. Frees subtract the same measure, so a block
    // adds and removes equal amounts.
    liveBytes += (std::int64_t) malloc_usable_size (p);
    if (counts (true))
        ++threadCounts.allocations;
}

void noteFree (void* p)
{
    if (p == nullptr)
        return;
    liveBytes -= (std::int64_t) malloc_usable_size (p);
    if (counts (false))
        ++threadCounts.frees;
}

void noteLock()
{
    if (counts (false))
        ++threadCounts.locks;
}

// The refusal's state on this thread: the allocations of its size still to pass, and whether
// one was refused.
thread_local bool refusing = false;
thread_local std::size_t smallestRefused = 0, largestRefused = 0;
thread_local int toPass = 0;
thread_local bool refusedOne = false;
thread_local korvel::testing::CodeRange refusalCode;

bool withinCode (const korvel::testing::CodeRange& code)
{
    if (code.begin == nullptr)
        return true;
    capturing = true;
    void* frames[64];
    const auto depth = backtrace (frames, 64);
    capturing = false;
    for (int i = 0; i < depth; ++i)
        if (frames[i] >= code.begin && frames[i] < code.end)
            return true;
    return false;
}

bool refuse (std::size_t size)
{
    // The stack walk comes last, after the cheap tests. Both size limits are inclusive, and
    // refusedOne ends the refusal after a single failure.
    if (! refusing || refusedOne || capturing || size < smallestRefused || size > largestRefused || ! withinCode (refusalCode))
        return false;
    // With which = 3, toPass starts at 2: two matching allocations pass, and the third finds 0 and
    // is refused.
    if (toPass-- > 0)
        return false;
    refusedOne = true;
    return true;
}

template <typename Function>
Function next (const char* name)
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    void* malloc (size_t size)
    {
        if (refuse (size))
            return nullptr;
        auto* p = __libc_malloc (size);
        noteAllocation (p);
        return p;
    }

    void* calloc (size_t n, size_t size)
    {
        if (refuse (n * size))
            return nullptr;
        auto* p = __libc_calloc (n, size);
        noteAllocation (p);
        return p;
    }

    void* realloc (void* old, size_t size)
    {
        if (refuse (size))
            return nullptr;
        // Noted as a free plus an allocation. The free must come first, since the old block's size
        // can't be read once glibc has moved or released it.
        noteFree (old);
        auto* p = __libc_realloc (old, size);
        // A null result for a nonzero size means failure: the old block is still alive, so its
        // bytes are added back. For size 0 glibc has freed it, and nothing is added.
        noteAllocation (p != nullptr ? p : (size == 0 ? nullptr : old));
        return p;
    }

    void free (void* p)
    {
        noteFree (p);
        __libc_free (p);
    }

    void* memalign (size_t alignment, size_t size)
    {
        if (refuse (size))
            return nullptr;
        auto* p = __libc_memalign (alignment, size);
        noteAllocation (p);
        return p;
    }

    void* aligned_alloc (size_t alignment, size_t size)
    {
        // Goes through the memalign above, which does the refusing and the counting, so nothing is
        // noted here.
        return memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size)
    {
        *result = memalign (alignment, size);
        return *result != nullptr ? 0 : 12; // ENOMEM
    }

    int pthread_mutex_lock (pthread_mutex_t* m)
    {
        // RTLD_NEXT finds the definition after this one in search order; a plain call would come
        // back here. The lookup is done once.
        static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_lock");
        noteLock();
        return real (m);
    }

    int pthread_mutex_trylock (pthread_mutex_t* m)
    {
        static const auto real = next<int (*) (pthread_mutex_t*)> ("pthread_mutex_trylock");
        // Counts the attempt, whether or not the lock is then obtained.
        noteLock();
        return real (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l)
    {
        static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_rdlock");
        noteLock();
        return real (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l)
    {
        static const auto real = next<int (*) (pthread_rwlock_t*)> ("pthread_rwlock_wrlock");
        noteLock();
        return real (l);
    }
}

namespace korvel::testing
{
// Matches the end of the loaded path, so "b.so" finds "/x/b.so" but also "/x/ab.so". With no match
// the range is empty, which the scopes take as all code.
CodeRange loadedCodeOf (const char* fileName)
{
    struct Search
    {
        std::string name;
        CodeRange found;
    } search { fileName, {} };

    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* data) {
        auto& s = *static_cast<Search*> (data);
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.size() < s.name.size() || path.compare (path.size() - s.name.size(), s.name.size(), s.name) != 0)
            return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
            {
                // Segment addresses are relative to where the object was loaded: base 0x70000 and
                // p_vaddr 0x1000 give 0x71000.
                const auto* begin = reinterpret_cast<const char*> (info->dlpi_addr + segment.p_vaddr);
                s.found = { begin, begin + segment.p_memsz };
            }
        }
        // A nonzero return stops the iteration, so the first matching object wins.
        return 1;
    },
                     &search);
    return search.found;
}

ScopedCounter::ScopedCounter (CodeRange onlyWithin)
    : before (threadCounts)
{
    countedCode = onlyWithin;
    // The unwinder is loaded on first use, which allocates: not inside the scope.
    void* warm[1];
    backtrace (warm, 1);
    firstStackDepth = 0;
    // Comes last, so that the setup above is not counted.
    ++counting;
}

ScopedCounter::~ScopedCounter()
{
    --counting;
    countedCode = {};
}

Counts ScopedCounter::counts() const
{
    return { threadCounts.allocations - before.allocations, threadCounts.frees - before.frees, threadCounts.locks - before.locks };
}

std::string ScopedCounter::firstAllocationStack() const
{
    std::string lines;
    if (auto** symbols = backtrace_symbols (firstStack, firstStackDepth))
    {
        for (int i = 0; i < firstStackDepth; ++i)
            lines += std::string (symbols[i]) + "\n";
        // backtrace_symbols returns one block holding the strings too, so a single free releases
        // everything.
        free (symbols);
    }
    return lines;
}

ScopedRefusal::ScopedRefusal (std::size_t minimumBytes, std::size_t maximumBytes, int which, CodeRange onlyWithin)
{
    void* warm[1];
    // Loads the unwinder while refusing is still false, so its first-use allocations can't be the
    // ones refused.
    backtrace (warm, 1);
    smallestRefused = minimumBytes;
    largestRefused = maximumBytes;
    toPass = which - 1;
    refusedOne = false;
    refusalCode = onlyWithin;
    refusing = true;
}

ScopedRefusal::~ScopedRefusal()
{
    // Leaves refusedOne as it is; the next ScopedRefusal on this thread clears it.
    refusing = false;
}

bool ScopedRefusal::refused() const
{
    // Reads this thread's flag, so ask on the thread that made the allocations.
    return refusedOne;
}

std::int64_t liveHeapBytes()
{
    return liveBytes.load();
}
} // namespace korvel::testing
