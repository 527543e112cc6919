#pragma once
// A fault report as a runner's fault handler makes it: text and numbers appended without
// allocating or reading the runner's data, which the module may have broken, then sent as a
// failure frame after the replies gathered before it.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "channel.h"
#include "contract/runner_protocol.h"
#include "system_io.h"

class FaultMessage {
  public:
    FaultMessage& text(const char* part) {
        while (*part != '\0' && length_ < sizeof text_) text_[length_++] = *part++;
        return *this;
    }
    FaultMessage& hex(std::uint32_t value) {
        char digits[11] = "0x";
        for (int i = 0; i < 8; ++i)
            digits[2 + i] = "0123456789abcdef"[(value >> (28 - 4 * i)) & 15];
        digits[10] = '\0';
        return text(digits);
    }
    FaultMessage& number(int value) {
        char digits[12];
        int at = sizeof digits;
        digits[--at] = '\0';
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : value;
        do digits[--at] = static_cast<char>('0' + magnitude % 10);
        while ((magnitude /= 10) != 0 && at > 1);
        if (value < 0) digits[--at] = '-';
        return text(digits + at);
    }
    // Sends it as a failure frame, after the replies gathered before it, and exits.
    [[noreturn]] void send() {
        writeRepliesInHandler();
        std::uint8_t frame[5 + 4 + sizeof text_];
        const std::uint32_t fields = 4 + static_cast<std::uint32_t>(length_);
        const std::uint32_t total = fields + 1;
        std::memcpy(frame, &total, 4);
        frame[4] = static_cast<std::uint8_t>(gaugehost::contract::MessageKind::failed);
        const auto size = static_cast<std::uint32_t>(length_);
        std::memcpy(frame + 5, &size, 4);
        std::memcpy(frame + 9, text_, length_);
        const std::uint8_t* data = frame;
        std::size_t left = 5 + fields;
        while (left > 0) {
            const long put = writeOutput(data, left);
            if (put <= 0) break;
            data += put;
            left -= static_cast<std::size_t>(put);
        }
        exitRunner(2);
    }

  private:
    char text_[256];
    std::size_t length_ = 0;
};
