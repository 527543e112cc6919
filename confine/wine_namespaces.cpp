#include "wine_namespaces.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/printable.h"
#include "system_files.h"
#include "wine_processes.h"

namespace gaugehost::confine {

namespace {

std::string systemError() {
    return std::strerror(errno);
}

struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

// In the user namespace of the process whose /proc folder is `process`, that was made without
// any: `inside` is `outside` of the namespace it was made in, and no other user or group
// exists.
Result<void> mapOneUser(const std::string& process, const User& inside, const User& outside) {
    const std::string users = std::to_string(inside.uid) + " " + std::to_string(outside.uid) + " 1";
    const std::string groups =
        std::to_string(inside.gid) + " " + std::to_string(outside.gid) + " 1";
    for (const auto& [file, text] : {std::pair{"/setgroups", std::string("deny")},
                                     std::pair{"/uid_map", users}, std::pair{"/gid_map", groups}}) {
        if (auto written = writeToFile(process + file, text); !written) return written;
    }
    return {};
}

Result<void> makeMountsPrivate() {
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return fail("cannot make the mounts private: " + systemError());
    }
    return {};
}

// A binfmt_misc of this user namespace (on the host's /proc, in this process's own mount
// namespace), in which i386 ELF programs go to `qemu`.
Result<void> handI386ToQemu(const std::filesystem::path& qemu) {
    constexpr const char* kBinfmt = "/proc/sys/fs/binfmt_misc";
    if (qemu.string().find(':') != std::string::npos) {
        return fail("QEMU's path " + printable(qemu.string()) +
                    " holds a ':', which ends a binfmt_misc field");
    }
    if (mount("binfmt_misc", kBinfmt, "binfmt_misc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) !=
        0) {
        return fail(
            "cannot mount binfmt_misc (the kernel's must be 6.7 or later to have one for each "
            "user namespace): " +
            systemError());
    }
    // The ELF header of a 32-bit little-endian i386 program, and QEMU's own mask, which lets the
    // OS ABI vary and the type be an executable or a shared object (a PIE).
    const std::string entry =
        R"(:qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00)"
        R"(:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:)" +
        qemu.string() + ":F";
    return writeToFile(std::string(kBinfmt) + "/register", entry);
}

}  // namespace

Result<void> enterNewNamespaces(const std::filesystem::path& qemu) {
    const User user{geteuid(), getegid()};
    // The setup's namespaces: the user is root, the mounts are this process's own.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        return fail("cannot make a user namespace: " + systemError());
    }
    if (auto mapped = mapOneUser("/proc/self", User{0, 0}, user); !mapped) return mapped;
    if (auto made = makeMountsPrivate(); !made) return made;
    if (!qemu.empty()) {
        if (auto handed = handI386ToQemu(qemu); !handed) return handed;
    }

    // The box's, in which only root of the setup's may map the user (a mapping of its root), so
    // a child that stays there does.
    const std::string box = "/proc/" + std::to_string(getpid());
    auto mapper = forkTiedChild();
    if (!mapper) return passOn(mapper);
    if (mapper->pid == 0) {
        Result<void> mapped = awaitGoAhead(*mapper);
        if (mapped) mapped = mapOneUser(box, user, User{0, 0});
        reportToParent(*mapper, mapped ? Result<std::string>("") : passOn(mapped));
        _exit(0);
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWPID) != 0) {
        return fail("cannot make the box's namespaces: " + systemError());
    }
    letGoAhead(*mapper);
    const auto mapped = awaitReport(*mapper);
    waitForExit(mapper->pid);
    if (!mapped) return passOn(mapped);
    if (!*mapped) return fail("the user was not mapped into the box's user namespace");
    return makeMountsPrivate();
}

Result<void> joinNamespaces(pid_t box) {
    // All four are opened first: once in the box's mount namespace, /proc is the box's.
    const struct {
        const char* name;
        int type;
    } namespaces[] = {
        {"user", CLONE_NEWUSER},
        {"mnt", CLONE_NEWNS},
        {"net", CLONE_NEWNET},
        {"pid_for_children", CLONE_NEWPID},
    };
    int opened[std::size(namespaces)];
    for (std::size_t i = 0; i < std::size(namespaces); ++i) {
        const std::string path = "/proc/" + std::to_string(box) + "/ns/" + namespaces[i].name;
        opened[i] = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (opened[i] < 0) {
            const std::string message = "cannot open " + path + ": " + systemError();
            for (std::size_t j = 0; j < i; ++j) close(opened[j]);
            return fail(message);
        }
    }
    std::string failure;
    for (std::size_t i = 0; i < std::size(namespaces); ++i) {
        if (failure.empty() && setns(opened[i], namespaces[i].type) != 0) {
            failure = std::string("cannot join the box's ") + namespaces[i].name +
                      " namespace: " + systemError();
        }
        close(opened[i]);
    }
    if (!failure.empty()) return fail(failure);
    if (chdir("/") != 0) return fail("cannot go to the box's root folder: " + systemError());
    return {};
}

}  // namespace gaugehost::confine
