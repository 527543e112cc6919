#pragma once
// The runner's end of the pipe: frames in on standard input, read in chunks and taken where they
// lie; replies out on standard output, gathered and written together when the runner is about
// to wait for input, when they fill the buffer, or once the oldest has waited about a
// millisecond (so that a slow call holds back no reply for long). Only reads and writes of the
// standard streams (system_io.h), so that it keeps working inside the sandbox.

#include <cstdint>
#include <span>
#include <string_view>

#include "contract/runner_protocol.h"
#include "system_io.h"

// The next frame, whose fields stay where they are until the next call; false at the end of
// input or on a broken frame.
bool nextFrame(gaugehost::contract::FrameView& frame);
// Room for a whole frame of `size` bytes (length word first) after the replies gathered, to be
// filled before the channel is used again.
std::span<std::uint8_t> replySpace(std::size_t size);
void writeFrame(gaugehost::contract::MessageKind kind,
                const gaugehost::contract::WireWriter& fields);
// A call starts: its reply, and those gathered before it, are held no longer than the
// channel's wait from here.
void callStarts();
// After a call: writes the replies gathered if the oldest has waited long enough.
void writeIfWaiting();
// Writes every reply gathered.
void writeReplies();
// The same from a signal handler, after the module may have broken the runner's data: no
// allocation, and no more than the buffer holds.
void writeRepliesInHandler();
// Reports a failure, after every reply gathered, and ends the runner.
[[noreturn]] void failAndExit(std::string_view message);
