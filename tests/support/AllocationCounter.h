#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Counts what the calling thread does with the heap and with mutexes while a scope is open,
// by interposing the C allocator and the pthread mutex functions (glibc). Link
// AllocationCounter.cpp into a test or benchmark binary to use it.
namespace korvel::testing
{
struct Counts
{
    std::uint64_t allocations = 0, frees = 0, locks = 0;
};

// Where a loaded shared object's code lies in memory (both null when none is loaded whose
// file name ends with `fileName`).
struct CodeRange
{
    const void* begin = nullptr;
    const void* end = nullptr;
};
CodeRange loadedCodeOf (const char* fileName);

// Counts on this thread only, from construction to destruction; given a code range, only what
// is done while that code is on the call stack (a plug-in's, say, inside a host's call).
class ScopedCounter
{
public:
    explicit ScopedCounter (CodeRange onlyWithin = {});
    ~ScopedCounter();
    Counts counts() const;
    // Where the first allocation in the scope came from, one line per frame (empty when none).
    std::string firstAllocationStack() const;

private:
    Counts before;
};

// While open, the calling thread's `which`-th allocation of `minimumBytes` to `maximumBytes`
// (counting from 1) fails as when memory runs out: malloc gives null, so `new` throws
// std::bad_alloc. Given a code range, only allocations made while that code is on the call
// stack count.
class ScopedRefusal
{
public:
    ScopedRefusal (std::size_t minimumBytes, std::size_t maximumBytes, int which, CodeRange onlyWithin = {});
    ~ScopedRefusal();
    // Whether the allocation was refused (false: there were fewer such allocations).
    bool refused() const;
};

// Bytes currently held on the heap by the whole process.
std::int64_t liveHeapBytes();
} // namespace korvel::testing
