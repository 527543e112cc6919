/*
 * Serves wsprintfA when emulated code traps into it. The buffer and format pointers come from the
 * first two argument words. The text is built by contract::formatWsprintfA, with callbacks that
 * take later words from the emulated stack and read strings from emulated memory. The text and its
 * NUL are then written into the buffer. When a calls vector is given, the format, each argument
 * word taken and each string read are recorded as one FormatCall.
 */
#include "emulated/wsprintf_trap.h"

#include "contract/wsprintf.h"
#include "machine/machine.h"

namespace gaugehost::emulated {

using contract::Access;
using machine::Machine;

Result<std::uint32_t> serveWsprintfAInto(machine::TrapContext& context,
                                         std::vector<contract::FormatCall>* calls) {
    Machine& machine = context.machine();
    const auto buffer = context.argument(0);
    if (!buffer) return passOn(buffer);
    const auto formatAddress = context.argument(1);
    if (!formatAddress) return passOn(formatAddress);

    // The format must end in a NUL within kWsprintfBufferSize bytes, or readCString fails.
    const auto format = machine.readCString(*formatAddress, contract::kWsprintfBufferSize);
    if (!format) return fail("wsprintfA: format: " + format.error().message);

    contract::FormatCall call{*format, {}, {}, {}};
    // Words 0 and 1 are the buffer and the format, so variadic words start at index 2, and each
    // nextArgument call advances it.
    std::uint32_t nextIndex = 2;
    const contract::NextArgument nextArgument = [&] {
        auto word = context.argument(nextIndex++);
        if (word) call.arguments.push_back(*word);
        return word;
    };
    const contract::ReadString readString = [&](std::uint32_t address, std::size_t maxLength) {
        auto read = machine.readStringUpTo(address, maxLength);
        // A string is tied to the argument taken last (its pointer) by that argument's index.
        // After three words it gets index 2. A string read before any argument is not recorded.
        if (read && !call.arguments.empty()) {
            call.strings.emplace_back(static_cast<std::uint32_t>(call.arguments.size() - 1), *read);
        }
        return read;
    };
    auto text = contract::formatWsprintfA(*format, nextArgument, readString);
    if (!text) return passOn(text);
    if (calls != nullptr) {
        call.text = *text;
        calls->push_back(std::move(call));
    }

    // The count leaves out the NUL, which is still written: "ab" writes 3 bytes and returns 2.
    const std::size_t count = text->size();
    text->push_back('\0');
    // Machine::write copies into any mapped page whatever its permissions, so the buffer's write
    // permission is checked here, before any byte goes in.
    if (auto writable = machine.checkAccess(*buffer, text->size(), Access::write); !writable) {
        return fail("wsprintfA: output buffer: " + writable.error().message);
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
    if (auto written = machine.write(*buffer, std::span(bytes, text->size())); !written) {
        return fail("wsprintfA: output buffer: " + written.error().message);
    }
    return static_cast<std::uint32_t>(count);
}

}  // namespace gaugehost::emulated
