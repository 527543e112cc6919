#pragma once
// The calls a runner makes of a module, the same in every runner: each call made as the
// emulated host makes it, with the host's records at the same addresses, the service calls it
// makes served and recorded, and the reply written to the channel.

#include <cstdint>
#include <span>
#include <string>

#include "channel.h"
#include "contract/runner_protocol.h"

// The host's memory as a module finds it: the host's records and the call stack mapped, and the
// first services table filled with the runner's stubs.
void setUpHostMemory();

// Makes a `call` frame's call and writes its callDone reply.
void makeCall(std::span<const std::uint8_t> fields);
// Takes a textSetup frame: the variables and service results of the text calls that follow.
void setUpTexts(std::span<const std::uint8_t> fields);
// Where a reply of `size` bytes is written.
using ReplySpace = std::span<std::uint8_t> (*)(std::size_t size);
// Makes a textCall frame's call and writes its textDone reply, to the channel unless `space`
// says where else.
void makeTextCall(std::span<const std::uint8_t> fields, ReplySpace space = replySpace);

// Adds `text` to the debug output of the call in progress.
void addCallDebugOutput(std::string text);

// Serves panel service `slot` for the module, whose argument words are at `arguments`; what the
// service returns. Ends the runner for a slot no module may call or one call too many. Sets
// `popBytes` to what the service removes from the module's stack (stdcall).
std::uint32_t servePanelService(std::uint32_t slot, const std::uint32_t* arguments,
                                std::uint32_t& popBytes);
