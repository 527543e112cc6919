/*
 * Reads and writes whole files through raw descriptors, turning any failure into one message that
 * names the file and the system error. readWholeFile reads 64 KiB at a time until end of file.
 * writeToFile and createFile open the file and pass the descriptor to writeAndClose, which repeats
 * short writes and closes the descriptor on every path.
 */
#include "system_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/printable.h"

namespace gaugehost::confine {

namespace {

std::string cannot(const char* what, const std::filesystem::path& path) {
    return std::string("cannot ") + what + " " + printable(path.string()) + ": " +
           std::strerror(errno);
}

// Writes all of `data` to `fd`, which is then closed.
Result<void> writeAndClose(int fd, const char* data, std::size_t size,
                           const std::filesystem::path& path) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written <= 0) {
            // A write that returns zero sets no errno, so EIO is set for the message.
            if (written == 0) errno = EIO;
            // The message is built before close, which could change errno.
            const std::string message = cannot("write", path);
            close(fd);
            return fail(message);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    if (close(fd) != 0) return fail(cannot("write", path));
    return {};
}

}  // namespace

Result<std::vector<char>> readWholeFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(cannot("open", path));
    std::vector<char> bytes;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    // The message is built before close, while errno still holds the read's error.
    const std::string message = got < 0 ? cannot("read", path) : "";
    close(fd);
    if (got < 0) return fail(message);
    return bytes;
}

Result<void> writeToFile(const std::filesystem::path& path, std::string_view text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(cannot("open", path));
    return writeAndClose(fd, text.data(), text.size(), path);
}

Result<void> createFile(const std::filesystem::path& path, const std::vector<char>& bytes) {
    // O_EXCL makes an existing file a failure instead of overwriting it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(cannot("create", path));
    return writeAndClose(fd, bytes.data(), bytes.size(), path);
}

}  // namespace gaugehost::confine
