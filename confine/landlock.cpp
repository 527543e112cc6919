/*
 * Builds a Landlock ruleset from a Ruleset and applies it to the calling process. landlockAbi asks
 * the kernel for its ABI version. restrictSelf then handles every file right that version knows,
 * TCP bind and connect from ABI 4 and scopes from ABI 6, adds one path-beneath rule per PathRule
 * and restricts the process. restrictToFiles builds a Ruleset for restrictSelf in which each file
 * is read and executed. The ruleset and each opened path are held in a FileDescriptor, which
 * closes them on every return, failing or not.
 */
#include "landlock.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/printable.h"

namespace gaugehost::confine {

namespace {

// What Debian 12's kernel headers (Linux 6.1, ABI 2) lack, as the kernel defines it.
constexpr std::uint64_t kAccessFsTruncate = 1ULL << 14;  // ABI 3
constexpr std::uint64_t kAccessFsIoctlDev = 1ULL << 15;  // ABI 5
constexpr std::uint64_t kAccessNetBindTcp = 1ULL << 0;   // ABI 4
constexpr std::uint64_t kAccessNetConnectTcp = 1ULL << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;  // ABI 6
constexpr std::uint64_t kScopeSignal = 1ULL << 1;

// struct landlock_ruleset_attr as of ABI 6; an older kernel takes it while the fields it does
// not know are zero.
struct RulesetAttributes {
    // A file right handled here that no rule grants is denied outright.
    std::uint64_t handledAccessFs = 0;
    // Handled network rights get no rule at all, so every handled one is denied.
    std::uint64_t handledAccessNet = 0;
    std::uint64_t scoped = 0;
};

// Every file system right the ABI knows: each is then denied unless a rule grants it.
std::uint64_t fileRights(int abi) {
    // LANDLOCK_ACCESS_FS_MAKE_SYM is 0x1000; shifted once it is 0x2000, and one less gives the
    // mask 0x1FFF.
    std::uint64_t rights = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;  // ABI 1: bits 0 to 12
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) rights |= kAccessFsTruncate;
    if (abi >= 5) rights |= kAccessFsIoctlDev;
    return rights;
}

// The rights that apply to files; a rule for a file may grant no other.
std::uint64_t rightsOnAFile(int abi) {
    std::uint64_t rights =
        LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_READ_FILE;
    if (abi >= 3) rights |= kAccessFsTruncate;
    if (abi >= 5) rights |= kAccessFsIoctlDev;
    return rights;
}

// readAndWrite starts from fileRights(abi), so it never asks for a right the ruleset does not
// handle; it then takes away execute, making character and block devices, and device ioctl.
std::uint64_t rightsOf(Access access, int abi) {
    const std::uint64_t read = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    switch (access) {
        case Access::read:
            return read;
        case Access::readAndExecute:
            return read | LANDLOCK_ACCESS_FS_EXECUTE;
        case Access::readAndWrite:
            return fileRights(abi) & ~(LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                                       LANDLOCK_ACCESS_FS_MAKE_BLOCK | kAccessFsIoctlDev);
    }
    // Not reached for the three enumerators; any other value grants nothing.
    return 0;
}

std::string systemError() {
    return std::strerror(errno);
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

int landlockAbi() {
    const long abi =
        syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    // An error return of -1, like a 0, maps to 0, meaning no Landlock.
    return abi > 0 ? static_cast<int>(abi) : 0;
}

Result<void> restrictSelf(int abi, const Ruleset& ruleset) {
    RulesetAttributes attributes;
    attributes.handledAccessFs = fileRights(abi);
    // With no rule ever added for TCP, handling bind and connect denies both.
    if (abi >= 4) attributes.handledAccessNet = kAccessNetBindTcp | kAccessNetConnectTcp;
    if (abi >= 6) {
        attributes.scoped = kScopeAbstractUnixSocket | (ruleset.scopeSignals ? kScopeSignal : 0);
    }
    const FileDescriptor handle(
        static_cast<int>(syscall(SYS_landlock_create_ruleset, &attributes, sizeof attributes, 0u)));
    if (handle.get() < 0) return fail("Landlock: cannot make a ruleset: " + systemError());

    for (const auto& [path, access] : ruleset.paths) {
        // O_PATH gives parent_fd a descriptor without needing read permission on the path; it is
        // closed at the end of each iteration, after the kernel has taken the rule.
        const FileDescriptor opened(open(path.c_str(), O_PATH | O_CLOEXEC));
        struct stat status {};
        if (opened.get() < 0 || fstat(opened.get(), &status) != 0) {
            return fail("Landlock: cannot open " + printable(path.string()) + ": " + systemError());
        }
        landlock_path_beneath_attr rule{};
        rule.allowed_access = rightsOf(access, abi);
        // The kernel refuses a rule on a non-folder that grants folder rights, so readAndExecute
        // on a file keeps READ_FILE and EXECUTE and drops READ_DIR.
        if (!S_ISDIR(status.st_mode)) rule.allowed_access &= rightsOnAFile(abi);
        rule.parent_fd = opened.get();
        if (syscall(SYS_landlock_add_rule, handle.get(), LANDLOCK_RULE_PATH_BENEATH, &rule, 0u) !=
            0) {
            return fail("Landlock: cannot allow " + printable(path.string()) + ": " +
                        systemError());
        }
    }
    // This needs no_new_privs set first; the ruleset handle closes on return, while the domain
    // stays on the process.
    if (syscall(SYS_landlock_restrict_self, handle.get(), 0u) != 0) {
        return fail("Landlock: cannot restrict the process: " + systemError());
    }
    return {};
}

Result<void> restrictToFiles(int abi, const std::vector<std::filesystem::path>& readAndExecute) {
    Ruleset ruleset;
    for (const std::filesystem::path& file : readAndExecute) {
        ruleset.paths.push_back({file, Access::readAndExecute});
    }
    return restrictSelf(abi, ruleset);
}

}  // namespace gaugehost::confine
