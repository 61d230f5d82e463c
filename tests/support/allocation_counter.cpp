/*
 * Serves global new and delete from malloc and free, and counts each new while allocationArmed is
 * set. Flag and count are shared by the whole process, so allocations by other threads in that
 * stretch count too.
 */
#include "tests/support/allocation_counter.h"

#include <cstdlib>
#include <new>

namespace velk::test {

std::atomic<bool> allocationArmed{false};
std::atomic<long> armedAllocations{0};

bool allocationCounterLive() {
    const long before = armedAllocations.load();
    allocationArmed = true;
    // The volatile pointer keeps the compiler from dropping the allocation as unused.
    void* volatile p = ::operator new(16);
    allocationArmed = false;
    ::operator delete(p);
    // Measured against the earlier count, not zero: 3 before must be 4 now.
    return armedAllocations.load() == before + 1;
}

}  // namespace velk::test

namespace {
void* countedAllocate(std::size_t size) {
    if (velk::test::allocationArmed.load(std::memory_order_relaxed))
        velk::test::armedAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like exhausted memory here, so a zero-byte
    // request asks for 1.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
// The nothrow forms too, or the library's own would pair with our free().
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // A failed attempt is counted too, since counting comes before malloc; the exception becomes
    // null because this form must not throw.
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return countedAllocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
