#pragma once
// The temporary files of a test program, all in one folder of its own: made unique (mkdtemp) in
// the system's temp directory when first asked for, and removed with everything in it when the
// program ends. CTest runs each test in a process of its own, so no two tests, nor two runs at
// once, share a folder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

class ScratchRoot {
  public:
    ScratchRoot() {
        std::string pattern =
            (std::filesystem::path(testing::TempDir()) / "gaugebench-tests.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder " << pattern;
            std::abort();
        }
        path_ = pattern;
    }
    // Only by the process that made it: a forked child that exits leaves it to its parent.
    ~ScratchRoot() {
        std::error_code ignored;
        if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
    }
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};

// The program's folder, removed when it ends.
inline const std::filesystem::path& scratchRoot() {
    static const ScratchRoot root;
    return root.path();
}

// A folder of the running test's own in it, "Suite.Test" (a parameterised test's slashes become
// dots), made if need be.
inline std::filesystem::path testScratchFolder() {
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
    for (char& c : name) {
        if (c == '/') c = '.';
    }
    const auto folder = scratchRoot() / name;
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace testsupport
