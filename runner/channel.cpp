#include "channel.h"

#include <unistd.h>

#include "common/little_endian.h"

namespace {

using gaugehost::native::MessageKind;

bool readAll(std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t got = read(0, data, size);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

void writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t put = write(1, data, size);
        if (put <= 0) exitRunner(3);  // the host has gone
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

}  // namespace

bool readFrame(Frame& frame) {
    std::uint8_t header[5];
    if (!readAll(header, sizeof header)) return false;
    const std::uint32_t length = gaugehost::le32(header, 0);
    if (!gaugehost::native::frameLengthFits(length)) return false;
    frame.kind = static_cast<MessageKind>(header[4]);
    frame.fields.resize(length - 1);
    return readAll(frame.fields.data(), frame.fields.size());
}

void writeFrame(MessageKind kind, gaugehost::native::WireWriter fields) {
    const auto bytes = gaugehost::native::frame(kind, std::move(fields));
    writeAll(bytes.data(), bytes.size());
}

void failAndExit(std::string_view message) {
    writeFrame(MessageKind::failed, gaugehost::native::encodeFailed(message));
    exitRunner(1);
}

void exitRunner(int status) {
    asm volatile("int $0x80" : : "a"(1), "b"(status));
    __builtin_unreachable();
}
