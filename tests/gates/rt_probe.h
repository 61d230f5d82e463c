#pragma once
// Counts what real-time code must never do: heap allocations and frees, mutex locks
// and system calls. Linked into a test executable, it replaces malloc, calloc,
// realloc, free, the aligned allocators, every operator new and delete and
// pthread_mutex_lock/trylock/timedlock/clocklock; a module the executable dlopens
// resolves those names to these definitions, so its calls are counted too.
// System calls are caught by a seccomp filter that traps every system call made
// by the probe's audio thread; a SIGSYS handler counts the call and then performs
// it through one allowed instruction, so the thread keeps working normally.
//
// Only calls made on a thread inside a Guard count; everything else passes
// through untouched. Counters are process-wide and lock-free.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velk::rtprobe {

inline constexpr int kRecorded = 8;  // first offenders kept for the failure message

struct Counts {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t locks = 0;
    std::uint64_t syscalls = 0;
    // The first offenders: return addresses of allocation and lock calls, and the
    // numbers of the system calls.
    std::uintptr_t allocationCallers[kRecorded] = {};
    std::uintptr_t lockCallers[kRecorded] = {};
    long syscallNumbers[kRecorded] = {};

    bool clean() const { return allocations == 0 && frees == 0 && locks == 0 && syscalls == 0; }
};

// Counting is on for the calling thread while a Guard lives. Not nestable.
class Guard {
public:
    Guard() noexcept;
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

void resetCounts() noexcept;
Counts counts() noexcept;

// A readable account of the counts, with the offenders' modules and symbols.
std::string describe(const Counts& counts);

// Runs `job` on a new thread that traps its own system calls (seccomp), and joins
// it. Returns false with `error` filled when the filter could not be installed;
// the job then does not run. Call it from one thread at a time.
bool runOnAudioThread(const std::function<void()>& job, std::string& error);

}  // namespace velk::rtprobe
