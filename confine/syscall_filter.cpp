#include "syscall_filter.h"

#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>

namespace gaugehost::confine {

namespace {

// What a call the list does not allow gets: the whole process ends by SIGSYS.
const std::uint32_t kRefused = SCMP_ACT_KILL_PROCESS;

// Calls QEMU makes with no argument that could reach beyond the process: memory, signals, its
// own threads, time, identity, reading and writing the descriptors it has.
constexpr std::initializer_list<int> kAlwaysAllowed = {
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(pread64),
    SCMP_SYS(readv),
    SCMP_SYS(writev),
    SCMP_SYS(close),
    SCMP_SYS(lseek),
    SCMP_SYS(fstat),
    SCMP_SYS(munmap),
    SCMP_SYS(mprotect),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(rt_sigsuspend),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address),
    SCMP_SYS(arch_prctl),
    SCMP_SYS(gettid),
    SCMP_SYS(getpid),
    SCMP_SYS(getuid),
    SCMP_SYS(geteuid),
    SCMP_SYS(getgid),
    SCMP_SYS(getegid),
    SCMP_SYS(uname),
    SCMP_SYS(sysinfo),
    SCMP_SYS(getrandom),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(sched_yield),
    SCMP_SYS(sched_getaffinity),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

// Calls that take a path: QEMU's own (its image, the runner, /proc entries it reads at start)
// pass pointers above the guest's window; a guest's pass pointers inside it, and are refused.
struct PathCall {
    int syscall;
    unsigned pathArgument;
};
constexpr PathCall kPathCalls[] = {
    {SCMP_SYS(openat), 1}, {SCMP_SYS(readlink), 0}, {SCMP_SYS(newfstatat), 1}};

// The clone flags a thread of QEMU's has (CLONE_THREAD) and must not have (a new namespace).
constexpr scmp_datum_t kThreadFlagsChecked = CLONE_THREAD | CLONE_NEWNS | CLONE_NEWCGROUP |
                                             CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                             CLONE_NEWPID | CLONE_NEWNET;

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};

Result<void> check(int result, const std::string& what) {
    if (result == 0) return {};
    return fail("seccomp: cannot " + what + ": " + std::strerror(-result));
}

}  // namespace

Result<void> loadQemuAllowlist(const SyscallFilterPlan& plan) {
    const std::unique_ptr<void, FilterDeleter> filter(seccomp_init(kRefused));
    if (!filter) return fail("seccomp: cannot make a filter");
    scmp_filter_ctx context = filter.get();
    // Only the x86-64 ABI: the native architecture alone, anything else ends the process.
    if (auto done = check(seccomp_attr_set(context, SCMP_FLTATR_ACT_BADARCH, kRefused),
                          "refuse other ABIs");
        !done) {
        return done;
    }
    for (const int call : kAlwaysAllowed) {
        if (auto done = check(seccomp_rule_add(context, SCMP_ACT_ALLOW, call, 0), "allow a call");
            !done) {
            return done;
        }
    }
    const std::uint64_t windowEnd = kGuestWindowBase + kGuestWindowSize;
    for (const PathCall& call : kPathCalls) {
        const scmp_arg_cmp above{call.pathArgument, SCMP_CMP_GE, windowEnd, 0};
        if (auto done =
                check(seccomp_rule_add_array(context, SCMP_ACT_ALLOW, call.syscall, 1, &above),
                      "allow a path call");
            !done) {
            return done;
        }
    }
    const auto self = static_cast<scmp_datum_t>(plan.self);
    const auto execPath =
        static_cast<scmp_datum_t>(reinterpret_cast<std::uintptr_t>(plan.execPath));
    const struct {
        int call;
        scmp_arg_cmp condition;
        const char* what;
    } conditional[] = {
        // Private mappings only, which the data limit counts when they are writable: a shared
        // or grows-down one escapes it.
        {SCMP_SYS(mmap), SCMP_A3(SCMP_CMP_MASKED_EQ, MAP_SHARED | MAP_GROWSDOWN, 0),
         "allow private mappings"},
        // Threads only, in no new namespace: QEMU starts one; a new process is refused.
        {SCMP_SYS(clone), SCMP_A0(SCMP_CMP_MASKED_EQ, kThreadFlagsChecked, CLONE_THREAD),
         "allow threads"},
        // Descriptor and status flags only: no owner for SIGIO, which could signal another
        // process, and no lease or lock.
        {SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_GETFD), "allow fcntl F_GETFD"},
        {SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_SETFD), "allow fcntl F_SETFD"},
        {SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_GETFL), "allow fcntl F_GETFL"},
        {SCMP_SYS(fcntl), SCMP_A1(SCMP_CMP_EQ, F_SETFL), "allow fcntl F_SETFL"},
        // Signals to itself only (QEMU ends itself that way on a fatal guest signal).
        {SCMP_SYS(kill), SCMP_A0(SCMP_CMP_EQ, self), "allow kill"},
        {SCMP_SYS(tgkill), SCMP_A0(SCMP_CMP_EQ, self), "allow tgkill"},
        // Limits of this process only, as QEMU reads them.
        {SCMP_SYS(prlimit64), SCMP_A0(SCMP_CMP_EQ, 0), "allow prlimit64"},
        // The one execve that starts QEMU: its path at this address, which no later process has.
        {SCMP_SYS(execve), SCMP_A0(SCMP_CMP_EQ, execPath), "allow the first execve"},
    };
    for (const auto& rule : conditional) {
        if (auto done = check(
                seccomp_rule_add_array(context, SCMP_ACT_ALLOW, rule.call, 1, &rule.condition),
                rule.what);
            !done) {
            return done;
        }
    }
    // clone3 hides its flags from the filter: it fails, and the C library falls back to clone.
    if (auto done = check(seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0),
                          "turn clone3 away");
        !done) {
        return done;
    }
    return check(seccomp_load(context), "load the filter");
}

Result<void> loadMemoryRefusals() {
    const std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ALLOW));
    if (!filter) return fail("seccomp: cannot make a filter");
    scmp_filter_ctx context = filter.get();
    // Wine runs as i386 code on the processor where it can: its calls come in the i386 ABI.
    if (seccomp_arch_native() == SCMP_ARCH_X86_64) {
        if (auto done = check(seccomp_arch_add(context, SCMP_ARCH_X86), "add the i386 ABI");
            !done) {
            return done;
        }
    }
    for (const char* name : {"memfd_create", "memfd_secret", "shmget"}) {
        const int call = seccomp_syscall_resolve_name(name);
        if (call == __NR_SCMP_ERROR) continue;  // a call this libseccomp does not know
        if (auto done = check(seccomp_rule_add(context, SCMP_ACT_ERRNO(ENOSYS), call, 0),
                              std::string("refuse ") + name);
            !done) {
            return done;
        }
    }
    return check(seccomp_load(context), "load the filter");
}

}  // namespace gaugehost::confine
