/*
 * Counts heap, mutex and system call activity by standing in front of the libc entry points and by
 * trapping system calls. A replacement function or the SIGSYS handler adds to shared atomic
 * counters while the calling thread's tGuarded flag is set, then has the real work done by glibc
 * or the kernel. Guard sets and clears that flag, and counts() copies the counters for describe()
 * to print. Lock and allocation replacements work on any thread, but system calls are seen just
 * where installFilter has run, which runOnAudioThread does before the job. Reset the counters
 * before the guarded stretch and read them after it.
 */
#include "tests/gates/rt_probe.h"

#include <dlfcn.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

// glibc's own allocator entry points, which the replacements below forward to.
extern "C" {
// Forwarding to these names rather than to malloc or free keeps a replacement from calling itself.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

// The one system call instruction the seccomp filter lets through: the SIGSYS
// handler performs every trapped call here. Arguments as for syscall(2):
// number, then up to six arguments (the sixth on the stack).
extern "C" long velk_rt_syscall(long nr, long a1, long a2, long a3, long a4, long a5, long a6);
// Address just after the syscall instruction. That is the instruction pointer seccomp reports for
// a call made there, so the filter compares against this label and not against the start of the
// function. The stub returns the kernel's raw result, such as -EINVAL, and leaves errno alone.
extern "C" const char velk_rt_syscall_return[];
asm(R"(
    .text
    .globl velk_rt_syscall
    .hidden velk_rt_syscall
    .type velk_rt_syscall, @function
velk_rt_syscall:
    movq %rdi, %rax
    movq %rsi, %rdi
    movq %rdx, %rsi
    movq %rcx, %rdx
    movq %r8, %r10
    movq %r9, %r8
    movq 8(%rsp), %r9
    syscall
    .globl velk_rt_syscall_return
    .hidden velk_rt_syscall_return
velk_rt_syscall_return:
    ret
    .size velk_rt_syscall, .-velk_rt_syscall
)");

namespace velk::rtprobe {
namespace {

// Static TLS of the executable: reading it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local bool tGuarded = false;

std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> frees{0};
std::atomic<std::uint64_t> locks{0};
std::atomic<std::uint64_t> syscalls{0};
std::atomic<std::uintptr_t> allocationCallers[kRecorded];
std::atomic<std::uintptr_t> lockCallers[kRecorded];
std::atomic<long> syscallNumbers[kRecorded];

// fetch_add gives each event its own index, so concurrent threads never write the same slot. With
// kRecorded at 8, the eighth event gets n = 7 and is stored, while the ninth gets n = 8 and is
// counted without an address. A null callers array means count only, as for frees.
void record(std::atomic<std::uint64_t>& counter, std::atomic<std::uintptr_t>* callers,
            std::uintptr_t caller) noexcept {
    const std::uint64_t n = counter.fetch_add(1, std::memory_order_relaxed);
    if (callers != nullptr && n < kRecorded) callers[n].store(caller, std::memory_order_relaxed);
}

// Has to be expanded in the exported function's own body: inside a helper it would give an address
// within this probe instead of the code that made the request.
#define VELK_CALLER reinterpret_cast<std::uintptr_t>(__builtin_return_address(0))

inline void noteAllocation(std::uintptr_t caller) noexcept {
    if (tGuarded) record(allocations, allocationCallers, caller);
}
// Freeing null releases nothing, so it does not count as an offence.
inline void noteFree(void* p) noexcept {
    if (tGuarded && p != nullptr) record(frees, nullptr, 0);
}
// Runs before the real lock call, so it counts attempts: a trylock that finds the mutex busy is
// counted as well.
inline void noteLock(std::uintptr_t caller) noexcept {
    if (tGuarded) record(locks, lockCallers, caller);
}

// RTLD_NEXT starts the search after this executable, so the lookup finds the library's function
// and not the replacement of the same name defined below.
template <typename Fn>
Fn nextSymbol(const char* name) noexcept {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using LockFn = int (*)(pthread_mutex_t*);
using TimedLockFn = int (*)(pthread_mutex_t*, const struct timespec*);
using ClockLockFn = int (*)(pthread_mutex_t*, clockid_t, const struct timespec*);

// Constant-initialised to null, so the slots are usable before any constructor runs and no later
// static initialisation wipes what resolveLocks stored.
std::atomic<LockFn> realLock{nullptr};
std::atomic<LockFn> realTryLock{nullptr};
std::atomic<TimedLockFn> realTimedLock{nullptr};
std::atomic<ClockLockFn> realClockLock{nullptr};

template <typename Fn>
Fn resolved(std::atomic<Fn>& slot, const char* name) noexcept {
    Fn fn = slot.load(std::memory_order_acquire);
    // Covers a lock taken before resolveLocks has run. Two threads arriving here together look up
    // the same name and store the same pointer, so the order does not matter.
    if (fn == nullptr) {
        fn = nextSymbol<Fn>(name);
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}

// Resolved while the process is still single-threaded.
__attribute__((constructor(101))) void resolveLocks() {
    // Looking the functions up at startup leaves an atomic load for the first guarded lock, with
    // no dlsym call in the measured stretch.
    resolved(realLock, "pthread_mutex_lock");
    resolved(realTryLock, "pthread_mutex_trylock");
    resolved(realTimedLock, "pthread_mutex_timedlock");
    resolved(realClockLock, "pthread_mutex_clocklock");
}

// SIGSYS from the filter: count the call when guarded, then perform it.
void onSigsys(int, siginfo_t* info, void* context) {
    // The handler runs on the thread that made the call, so tGuarded is that thread's flag. SIGSYS
    // is blocked meanwhile, so a system call made here outside velk_rt_syscall would be trapped
    // with its signal blocked and kill the process. Keep anything that may enter the kernel out of
    // this function.
    auto* uc = static_cast<ucontext_t*>(context);
    // The saved registers hold the trapped call's arguments, and what is written to REG_RAX
    // becomes its result once the handler returns.
    greg_t* r = uc->uc_mcontext.gregs;
    const long nr = info->si_syscall;
    if (tGuarded) {
        const std::uint64_t n = syscalls.fetch_add(1, std::memory_order_relaxed);
        if (n < kRecorded) syscallNumbers[n].store(nr, std::memory_order_relaxed);
    }
    if (nr == SYS_rt_sigprocmask) {
        // The mask in force after the handler is the one saved in the context, so
        // the call acts on that copy (the kernel's mask is its first 8 bytes).
        std::uint64_t mask;
        std::memcpy(&mask, &uc->uc_sigmask, sizeof mask);
        const int how = static_cast<int>(r[REG_RDI]);
        const auto* set = reinterpret_cast<const std::uint64_t*>(r[REG_RSI]);
        auto* old = reinterpret_cast<std::uint64_t*>(r[REG_RDX]);
        // The caller gets the mask as it was before the change. With a null set the call is a pure
        // query and the saved mask stays as it is.
        if (old != nullptr) *old = mask;
        if (set != nullptr) {
            if (how == SIG_BLOCK) mask |= *set;
            else if (how == SIG_UNBLOCK) mask &= ~*set;
            else if (how == SIG_SETMASK) mask = *set;
            else {
                // Raw kernel convention: the interrupted libc wrapper turns the negative value
                // into errno and its own error return.
                r[REG_RAX] = -EINVAL;
                return;
            }
            // Signal n is bit n - 1, so SIGKILL (9) clears bit 8. The kernel never lets SIGKILL
            // and SIGSTOP be blocked; SIGSYS must stay open too, or the next trapped call would
            // end the process instead of reaching this handler.
            mask &= ~((1ull << (SIGKILL - 1)) | (1ull << (SIGSTOP - 1)) | (1ull << (SIGSYS - 1)));
            std::memcpy(&uc->uc_sigmask, &mask, sizeof mask);
        }
        r[REG_RAX] = 0;
        return;
    }
    // The system call convention passes the fourth argument in r10, not in rcx as C functions do,
    // because the syscall instruction overwrites rcx.
    r[REG_RAX] = velk_rt_syscall(nr, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8],
                                 r[REG_R9]);
}

// Traps every system call of the calling thread except rt_sigreturn (the way back
// from the handler) and the one instruction in velk_rt_syscall.
bool installFilter(std::string& error) {
    static std::atomic<bool> handlerInstalled{false};
    // The signal handler belongs to the whole process and is installed once, whereas the filter
    // below is added for every thread that calls this function.
    if (!handlerInstalled.exchange(true)) {
        struct sigaction action {};
        action.sa_sigaction = onSigsys;
        // SA_SIGINFO selects the three-argument handler, which needs siginfo for the call number
        // and the context for the registers.
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGSYS, &action, nullptr) != 0) {
            error = std::string("sigaction(SIGSYS): ") + std::strerror(errno);
            // Lets a later call try the installation again.
            handlerInstalled = false;
            return false;
        }
    }
    // Classic BPF loads 32-bit words, so the address is compared in halves: 0x0000555512345678
    // becomes low 0x12345678 and high 0x00005555.
    const auto gate = reinterpret_cast<std::uint64_t>(velk_rt_syscall_return);
    const auto gateLow = static_cast<std::uint32_t>(gate);
    const auto gateHigh = static_cast<std::uint32_t>(gate >> 32);
    // Jump operands are the numbers of instructions to skip when the test is true and when it is
    // false. A wrong low half skips 3 and a wrong high half skips 1, both landing on the final
    // TRAP, so inserting an instruction means recounting them. The architecture is checked first
    // because call numbers have a meaning only within one architecture.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_rt_sigreturn, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, gateLow, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer) + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, gateHigh, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
    };
    // The length is in instructions, not bytes: 12 here.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // Without this flag the kernel refuses a filter from an unprivileged thread.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        error = std::string("prctl(PR_SET_NO_NEW_PRIVS): ") + std::strerror(errno);
        return false;
    }
    // With flags 0 the filter applies to the calling thread and to threads it starts later. It
    // cannot be removed again, so it must not be installed on a thread that has to outlive the
    // probe.
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
        error = std::string("seccomp(SECCOMP_SET_MODE_FILTER): ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Subtracting the module's load address gives an offset that does not depend on where it was
// mapped: 0x7f0000001234 in a module based at 0x7f0000000000 prints 0x1234. An address of 0, or
// one in no known module, is printed alone.
std::string symbolOf(std::uintptr_t address) {
    std::ostringstream out;
    out << "0x" << std::hex << address;
    Dl_info info{};
    if (address != 0 && dladdr(reinterpret_cast<void*>(address), &info) != 0) {
        // As addr2line wants it: addr2line -Cfie <file> <offset>
        out << " = " << (info.dli_fname ? info.dli_fname : "?") << " 0x"
            << (address - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
        if (info.dli_sname != nullptr) out << " (" << info.dli_sname << ")";
    }
    return out.str();
}

}  // namespace

// A plain thread-local flag with no depth count, so the end of an inner Guard would stop counting
// for the outer one. Construct and destroy a Guard on the same thread.
Guard::Guard() noexcept { tGuarded = true; }
Guard::~Guard() { tGuarded = false; }

// The stores are separate, so an event counted meanwhile may be partly erased. Call it while no
// thread is guarded.
void resetCounts() noexcept {
    allocations = 0;
    frees = 0;
    locks = 0;
    syscalls = 0;
    for (int i = 0; i < kRecorded; ++i) {
        allocationCallers[i] = 0;
        lockCallers[i] = 0;
        syscallNumbers[i] = 0;
    }
}

// Values are loaded one by one and form a consistent picture only once guarded work has stopped.
// Slots past the number of events read 0.
Counts counts() noexcept {
    Counts c;
    c.allocations = allocations.load();
    c.frees = frees.load();
    c.locks = locks.load();
    c.syscalls = syscalls.load();
    for (int i = 0; i < kRecorded; ++i) {
        c.allocationCallers[i] = allocationCallers[i].load();
        c.lockCallers[i] = lockCallers[i].load();
        c.syscallNumbers[i] = syscallNumbers[i].load();
    }
    return c;
}

// Builds strings and so allocates; called under a Guard it would add to the live counters, though
// not to the copy passed in.
std::string describe(const Counts& c) {
    std::ostringstream out;
    out << c.allocations << " allocations, " << c.frees << " frees, " << c.locks
        << " mutex locks, " << c.syscalls << " system calls";
    // Limits the loops to the slots that exist: 3 events list 3, 12 events list 8.
    const auto listed = [](std::uint64_t n) { return n < kRecorded ? static_cast<int>(n) : kRecorded; };
    for (int i = 0; i < listed(c.allocations); ++i)
        out << "\n  allocation from " << symbolOf(c.allocationCallers[i]);
    for (int i = 0; i < listed(c.locks); ++i) out << "\n  lock from " << symbolOf(c.lockCallers[i]);
    if (c.allocations != 0 || c.locks != 0) out << "\n  (addr2line -Cfie <file> <offset> names the line)";
    for (int i = 0; i < listed(c.syscalls); ++i)
        out << "\n  system call " << c.syscallNumbers[i] << " (see ausyscall x86_64 "
            << c.syscallNumbers[i] << ")";
    return out.str();
}

// A fresh thread carries the filter, which disappears with it, leaving the caller's own system
// calls untrapped. An exception escaping the job would terminate the process.
bool runOnAudioThread(const std::function<void()>& job, std::string& error) {
    bool installed = false;
    std::thread audio([&] {
        installed = installFilter(error);
        if (installed) job();
    });
    // The join makes the thread's writes to installed and error visible here, so neither needs to
    // be atomic.
    audio.join();
    return installed;
}

}  // namespace velk::rtprobe

// The replacements must be visible to the module, whatever the build's default
// visibility of the executable.
#define VELK_EXPORT __attribute__((visibility("default")))

using velk::rtprobe::noteAllocation;
using velk::rtprobe::noteFree;
using velk::rtprobe::noteLock;

extern "C" {

VELK_EXPORT void* malloc(std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_malloc(size);
}
VELK_EXPORT void* calloc(std::size_t count, std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_calloc(count, size);
}
// Counts as one allocation whatever the sizes; a block released by moving the data is not added to
// the frees.
VELK_EXPORT void* realloc(void* p, std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_realloc(p, size);
}
VELK_EXPORT void free(void* p) {
    noteFree(p);
    __libc_free(p);
}
VELK_EXPORT void* reallocarray(void* p, std::size_t count, std::size_t size) {
    noteAllocation(VELK_CALLER);
    std::size_t bytes = 0;
    // A product too large for size_t, such as 2^33 elements of 2^31 bytes, fails before the
    // allocator is reached and leaves the block at p untouched. The attempt has already been
    // counted.
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(p, bytes);
}
VELK_EXPORT void* memalign(std::size_t alignment, std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_memalign(alignment, size);
}
VELK_EXPORT void* aligned_alloc(std::size_t alignment, std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_memalign(alignment, size);
}
VELK_EXPORT int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    noteAllocation(VELK_CALLER);
    // Rejects 4, which is no multiple of the 8-byte pointer size, and 24, which is one but not a
    // power of two (24 & 23 is 16). The error is returned and *out is not written.
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
VELK_EXPORT void* valloc(std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_valloc(size);
}
VELK_EXPORT void* pvalloc(std::size_t size) {
    noteAllocation(VELK_CALLER);
    return __libc_pvalloc(size);
}

// Unlocking has no replacement here, so a lock and unlock pair counts as one.
VELK_EXPORT int pthread_mutex_lock(pthread_mutex_t* m) {
    noteLock(VELK_CALLER);
    return velk::rtprobe::resolved(velk::rtprobe::realLock, "pthread_mutex_lock")(m);
}
VELK_EXPORT int pthread_mutex_trylock(pthread_mutex_t* m) {
    noteLock(VELK_CALLER);
    return velk::rtprobe::resolved(velk::rtprobe::realTryLock, "pthread_mutex_trylock")(m);
}
VELK_EXPORT int pthread_mutex_timedlock(pthread_mutex_t* m, const struct timespec* t) {
    noteLock(VELK_CALLER);
    return velk::rtprobe::resolved(velk::rtprobe::realTimedLock, "pthread_mutex_timedlock")(m, t);
}
VELK_EXPORT int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t clock, const struct timespec* t) {
    noteLock(VELK_CALLER);
    return velk::rtprobe::resolved(velk::rtprobe::realClockLock, "pthread_mutex_clocklock")(m, clock, t);
}

}  // extern "C"

// Every replaceable operator new and delete, counted at the caller and served by
// the counted-free glibc allocator so that each request counts once.
namespace {

// The caller's address is passed in because a return address taken here could point into operator
// new. A zero size is raised to 1, since operator new must give a non-null pointer even for an
// empty request.
void* allocateOrThrow(std::size_t size, std::uintptr_t caller) {
    noteAllocation(caller);
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment, std::uintptr_t caller) {
    noteAllocation(caller);
    void* p = __libc_memalign(static_cast<std::size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
// Goes straight to __libc_free, as calling the replaced free would count the same release twice.
void release(void* p) noexcept {
    noteFree(p);
    __libc_free(p);
}

}  // namespace

VELK_EXPORT void* operator new(std::size_t size) { return allocateOrThrow(size, VELK_CALLER); }
VELK_EXPORT void* operator new[](std::size_t size) { return allocateOrThrow(size, VELK_CALLER); }
// The nothrow forms report failure by returning null, so they bypass the throwing helper but keep
// the same zero-size rule.
VELK_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation(VELK_CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
VELK_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    noteAllocation(VELK_CALLER);
    return __libc_malloc(size == 0 ? 1 : size);
}
VELK_EXPORT void* operator new(std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a, VELK_CALLER); }
VELK_EXPORT void* operator new[](std::size_t size, std::align_val_t a) { return allocateAlignedOrThrow(size, a, VELK_CALLER); }
VELK_EXPORT void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    noteAllocation(VELK_CALLER);
    return __libc_memalign(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}
VELK_EXPORT void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    noteAllocation(VELK_CALLER);
    return __libc_memalign(static_cast<std::size_t>(a), size == 0 ? 1 : size);
}

// All delete forms can share release and ignore size and alignment, because glibc's free works
// from the pointer alone, for malloc and memalign blocks alike.
VELK_EXPORT void operator delete(void* p) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p) noexcept { release(p); }
VELK_EXPORT void operator delete(void* p, std::size_t) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p, std::size_t) noexcept { release(p); }
VELK_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
VELK_EXPORT void operator delete(void* p, std::align_val_t) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
VELK_EXPORT void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }
VELK_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
VELK_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { release(p); }
