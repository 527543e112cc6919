#include "channel.h"

#include <x86intrin.h>

#include <cstring>
#include <vector>

#include "common/little_endian.h"
#include "system_io.h"

namespace {

using gaugehost::contract::FrameView;
using gaugehost::contract::MessageKind;

constexpr std::size_t kChunk = 64 * 1024;
// How long a gathered reply may wait for others, in time-stamp counter ticks: about a
// millisecond at 2 GHz, well inside the host's budget of a millisecond a call.
constexpr std::uint64_t kLongestWait = 2u << 20;

// What has come in and is not yet taken: [inputBegin, inputEnd). A frame larger than a chunk
// (the image) grows the buffer.
std::vector<std::uint8_t> input(kChunk);
std::size_t inputBegin = 0;
std::size_t inputEnd = 0;

// Replies gathered and not yet written, and when the call of the oldest started.
alignas(16) std::uint8_t output[kChunk];
std::size_t outputUsed = 0;
std::uint64_t callStart = 0;
std::uint64_t oldestReply = 0;

void writeAll(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const long put = writeOutput(data, size);
        if (put <= 0) exitRunner(3);  // the host has gone
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

// At least `size` bytes from inputBegin on; false at the end of input.
bool receive(std::size_t size) {
    if (inputEnd - inputBegin >= size) return true;
    writeReplies();  // the runner may wait now: the host has every reply first
    std::memmove(input.data(), input.data() + inputBegin, inputEnd - inputBegin);
    inputEnd -= inputBegin;
    inputBegin = 0;
    if (input.size() < size) input.resize(size);
    while (inputEnd < size) {
        const long got = readInput(input.data() + inputEnd, input.size() - inputEnd);
        if (got <= 0) return false;
        inputEnd += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool nextFrame(FrameView& frame) {
    if (!receive(5)) return false;
    const std::uint32_t length = gaugehost::le32(input, inputBegin);
    if (!gaugehost::contract::frameLengthFits(length) || !receive(4 + std::size_t{length})) {
        return false;
    }
    frame.kind = static_cast<MessageKind>(input[inputBegin + 4]);
    frame.fields = std::span(input).subspan(inputBegin + 5, length - 1);
    inputBegin += 4 + std::size_t{length};
    return true;
}

std::span<std::uint8_t> replySpace(std::size_t size) {
    if (outputUsed + size > sizeof output) writeReplies();
    if (outputUsed == 0) oldestReply = callStart;
    const std::span space(output + outputUsed, size);
    outputUsed += size;
    return space;
}

void writeFrame(MessageKind kind, const gaugehost::contract::WireWriter& fields) {
    std::vector<std::uint8_t> bytes;
    gaugehost::contract::appendFrame(bytes, kind, fields);
    if (bytes.size() > sizeof output) {
        writeReplies();
        writeAll(bytes.data(), bytes.size());
        return;
    }
    std::ranges::copy(bytes, replySpace(bytes.size()).begin());
}

void callStarts() {
    callStart = __rdtsc();
}

void writeIfWaiting() {
    if (outputUsed > 0 && __rdtsc() - oldestReply > kLongestWait) writeReplies();
}

void writeReplies() {
    writeAll(output, outputUsed);
    outputUsed = 0;
}

void writeRepliesInHandler() {
    if (outputUsed <= sizeof output) writeAll(output, outputUsed);
    outputUsed = 0;
}

void failAndExit(std::string_view message) {
    writeFrame(MessageKind::failed, gaugehost::contract::encodeFailed(message));
    writeReplies();
    exitRunner(1);
}
