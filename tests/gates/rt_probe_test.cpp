// The probe must see what it is there to see, or the real-time gate passes on
// nothing: each offence is committed once inside a guard on the audio thread and
// must be counted exactly, and the same calls outside the guard not at all.

#include "tests/gates/rt_probe.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk {
namespace {

// Out of line, so the compiler can neither see through nor drop the calls.
__attribute__((noinline)) void allocateAndFree() {
    auto* p = new int(7);
    asm volatile("" : : "r"(p) : "memory");
    delete p;
}
__attribute__((noinline)) void growVector() {
    std::vector<double> v;
    v.push_back(1.0);  // one operator new inside libstdc++'s allocator
    asm volatile("" : : "r"(v.data()) : "memory");
}
__attribute__((noinline)) void lockMutex(std::mutex& m) {
    m.lock();
    m.unlock();
}

TEST(RtProbe, CountsEachOffenceInsideTheGuardOnly) {
    std::mutex m;
    rtprobe::Counts inside;
    rtprobe::Counts outside;
    std::string error;
    const bool ran = rtprobe::runOnAudioThread(
        [&] {
            rtprobe::resetCounts();
            allocateAndFree();
            growVector();
            lockMutex(m);
            (void)getpid();
            (void)syscall(SYS_getppid);
            outside = rtprobe::counts();

            rtprobe::resetCounts();
            {
                rtprobe::Guard guard;
                allocateAndFree();
                growVector();
                lockMutex(m);
                void* raw = std::malloc(16);
                asm volatile("" : : "r"(raw) : "memory");
                std::free(raw);
                (void)getpid();
                (void)syscall(SYS_getppid);
            }
            inside = rtprobe::counts();
        },
        error);
    ASSERT_TRUE(ran) << error;

    EXPECT_TRUE(outside.clean()) << rtprobe::describe(outside);
    EXPECT_EQ(inside.allocations, 3u) << rtprobe::describe(inside);
    EXPECT_EQ(inside.frees, 3u) << rtprobe::describe(inside);
    EXPECT_EQ(inside.locks, 1u) << rtprobe::describe(inside);
    EXPECT_EQ(inside.syscalls, 2u) << rtprobe::describe(inside);
    EXPECT_EQ(inside.syscallNumbers[0], SYS_getpid);
    EXPECT_EQ(inside.syscallNumbers[1], SYS_getppid);
}

TEST(RtProbe, ReplacementsAreWhatAModuleFinds) {
    // A dlopened module binds these names through the global scope: each must
    // resolve to this executable, or the module's calls would go uncounted.
    Dl_info self{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&rtprobe::resetCounts), &self), 0);
    for (const char* name : {"malloc", "calloc", "realloc", "reallocarray", "free", "memalign",
                             "aligned_alloc", "posix_memalign", "valloc", "pvalloc",
                             "pthread_mutex_lock", "pthread_mutex_trylock", "pthread_mutex_timedlock",
                             "pthread_mutex_clocklock", "_Znwm", "_Znam", "_ZnwmRKSt9nothrow_t",
                             "_ZnwmSt11align_val_t", "_ZdlPv", "_ZdaPv", "_ZdlPvm", "_ZdlPvSt11align_val_t"}) {
        SCOPED_TRACE(name);
        Dl_info found{};
        void* symbol = dlsym(RTLD_DEFAULT, name);
        ASSERT_NE(symbol, nullptr);
        ASSERT_NE(dladdr(symbol, &found), 0);
        EXPECT_EQ(found.dli_fbase, self.dli_fbase) << "resolves to " << (found.dli_fname ? found.dli_fname : "?");
    }
}

TEST(RtProbe, TrappedCallsStillWork) {
    // The audio thread's system calls are performed by the handler: their results
    // must be the real ones, or everything after a trapped call would go wrong.
    long pid = 0;
    long written = 0;
    std::string error;
    const bool ran = rtprobe::runOnAudioThread(
        [&] {
            pid = syscall(SYS_getpid);
            int fds[2];
            if (pipe(fds) == 0) {
                written = write(fds[1], "abc", 3);
                close(fds[0]);
                close(fds[1]);
            }
        },
        error);
    ASSERT_TRUE(ran) << error;
    EXPECT_EQ(pid, getpid());
    EXPECT_EQ(written, 3);
}

}  // namespace
}  // namespace velk
