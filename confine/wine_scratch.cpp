/*
 * Mounts the box's own proc, the tmpfs scratch on /tmp and the prefix at kPrefixInTheBox, each
 * failure carrying strerror's text. placePrefix comes after mountScratch: its folders are made
 * inside the scratch, and it reaches the prefix through a descriptor opened earlier.
 */
#include "wine_scratch.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace gaugehost::confine {

namespace {

// Where the overlay keeps the prefix's changes, in the scratch.
constexpr const char* kPrefixChanges = "/tmp/.prefix-changes";
// Overlayfs needs its upper and work folders on one file system; both lie in the scratch.
constexpr const char* kPrefixUpper = "/tmp/.prefix-changes/upper";
constexpr const char* kPrefixWork = "/tmp/.prefix-changes/work";

std::string systemError() {
    return std::strerror(errno);
}

Result<void> makeFolder(const char* path) {
    if (mkdir(path, 0700) != 0) {
        return fail(std::string("cannot make ") + path + ": " + systemError());
    }
    return {};
}

}  // namespace

Result<void> mountProcOfTheBox() {
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        return fail("cannot mount a proc of the box's own: " + systemError());
    }
    return {};
}

Result<void> mountScratch() {
    // With the constants as they are: "size=128m,nr_inodes=16384,mode=0700".
    const std::string options = "size=" + std::to_string(kScratchMebibytes) +
                                "m,nr_inodes=" + std::to_string(kScratchFiles) + ",mode=0700";
    if (mount("scratch", kScratch, "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        return fail("cannot mount the scratch on /tmp: " + systemError());
    }
    return {};
}

Result<void> placePrefix(int prefixFolder, PrefixWrites writes) {
    // The descriptor's proc link reaches the folder even though the scratch now hides its path; it
    // needs a proc mounted.
    const std::string folder = "/proc/self/fd/" + std::to_string(prefixFolder);
    if (auto made = makeFolder(kPrefixInTheBox); !made) return made;
    if (writes == PrefixWrites::toTheFolder) {
        if (mount(folder.c_str(), kPrefixInTheBox, nullptr, MS_BIND, nullptr) != 0) {
            return fail("cannot bind the prefix folder: " + systemError());
        }
    } else {
        // Made parent first; mkdir fails on an existing folder, so the prefix can be placed only
        // once per scratch.
        for (const char* path : {kPrefixChanges, kPrefixUpper, kPrefixWork}) {
            if (auto made = makeFolder(path); !made) return made;
        }
        // userxattr: the overlay's own attributes in the user.* namespace, the one a user
        // namespace may write.
        const std::string options = "lowerdir=" + folder + ",upperdir=" + kPrefixUpper +
                                    ",workdir=" + kPrefixWork + ",userxattr";
        if (mount("prefix", kPrefixInTheBox, "overlay", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            return fail("cannot mount the prefix's overlay: " + systemError());
        }
    }
    struct stat status {};
    if (stat(kPrefixInTheBox, &status) != 0) {
        return fail(std::string("cannot see ") + kPrefixInTheBox + ": " + systemError());
    }
    // The owner is read through the mount, as Wine will see it.
    if (status.st_uid != geteuid()) {
        return fail("the prefix belongs to uid " + std::to_string(status.st_uid) + ", not " +
                    std::to_string(geteuid()) + ": Wine refuses it");
    }
    return {};
}

}  // namespace gaugehost::confine
