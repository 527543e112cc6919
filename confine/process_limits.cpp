/*
 * Prepares the runner's process before it runs: its own session, death with its parent, hard
 * resource limits, no capabilities and no_new_privs. Each function stops at the first call that
 * fails and returns a failure naming the step and the errno text. main calls detachFromTheHost,
 * setResourceLimits and dropPrivileges in that order. dropPrivileges sets no_new_privs last, which
 * the Landlock restriction applied afterwards needs.
 */
#include "process_limits.h"

#include <linux/capability.h>
#include <linux/close_range.h>
#include <linux/securebits.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace gaugehost::confine {

namespace {

std::string systemError() {
    return std::strerror(errno);
}

}  // namespace

Result<void> detachFromTheHost() {
    // The parent is read before the death signal is set and compared after it. A host that ended
    // in between shows a different parent, and its end would never deliver the signal.
    const pid_t host = getppid();
    if (setsid() < 0) return fail("cannot start a session of its own: " + systemError());
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != host) {
        return fail("cannot tie its end to the host's: " + systemError());
    }
    // Closes descriptors from 3 up to the highest, leaving only the standard streams.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        return fail("cannot close inherited descriptors: " + systemError());
    }
    return {};
}

Result<void> endWithTheParent(int lifeline) {
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        return fail("cannot tie its end to its parent's: " + systemError());
    }
    pollfd parent{lifeline, POLLRDHUP, 0};
    // A timeout of 0 does not wait. A hang-up on the lifeline means the parent ended before the
    // signal was tied, so it would never come.
    if (poll(&parent, 1, 0) != 0 && (parent.revents & (POLLHUP | POLLRDHUP)) != 0) {
        return fail("its parent has ended");
    }
    return {};
}

Result<void> setResourceLimits(const ResourceLimits& chosen) {
    const struct {
        int resource;
        rlim_t limit;
        const char* name;
    } limits[] = {
        {RLIMIT_FSIZE, chosen.fileSizeBytes, "file size"},
        {RLIMIT_CORE, 0, "core dumps"},
        {RLIMIT_NOFILE, chosen.descriptors, "descriptors"},
        {RLIMIT_DATA, chosen.dataBytes, "data"},
        {RLIMIT_MEMLOCK, 0, "locked memory"},
        {RLIMIT_MSGQUEUE, 0, "message queues"},
    };
    for (const auto& [resource, limit, name] : limits) {
        // Setting the hard limit too keeps the process from raising the soft one back.
        const rlimit value{limit, limit};
        if (setrlimit(resource, &value) != 0) {
            return fail(std::string("cannot limit ") + name + ": " + systemError());
        }
    }
    return {};
}

Result<void> dropPrivileges() {
    // A root process would regain every capability at execve: the securebits stop that, then
    // the bounding set and the sets themselves are emptied.
    if (prctl(PR_GET_SECUREBITS) >= 0 && geteuid() == 0) {
        const unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                                   SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED;
        if (prctl(PR_SET_SECUREBITS, bits) != 0) {
            return fail("cannot set the securebits: " + systemError());
        }
    }
    // Drops each capability still in the bounding set. EPERM, which a process without CAP_SETPCAP
    // gets, is passed over.
    for (int capability = 0; capability <= CAP_LAST_CAP; ++capability) {
        if (prctl(PR_CAPBSET_READ, capability) == 1 && prctl(PR_CAPBSET_DROP, capability) != 0 &&
            errno != EPERM) {
            return fail("cannot drop capability " + std::to_string(capability) + ": " +
                        systemError());
        }
    }
    // Ambient capabilities would otherwise survive the execve.
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[_LINUX_CAPABILITY_U32S_3] = {};
    // All-zero sets for this thread empty its effective, permitted and inheritable capabilities.
    if (syscall(SYS_capset, &header, none) != 0) {
        return fail("cannot drop capabilities: " + systemError());
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        return fail("cannot set no_new_privs: " + systemError());
    }
    return {};
}

}  // namespace gaugehost::confine
