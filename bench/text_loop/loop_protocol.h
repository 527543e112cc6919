#pragma once
// What the bench says to its text loop program (gauge_text_loop) beyond what any runner hears:
// after the place and load requests and a text setup, a loop request makes one text call the
// number of times it asks, in the program's own loop; the answer comes when all are made.

#include <cstdint>
#include <string>

#include "contract/runner_protocol.h"

namespace bench {

// bench: the calls to make, the ImportTable word to link to the services table, then a text
// call's fields (contract::appendTextCall's, after its length and kind).
inline constexpr auto kLoop = static_cast<gaugehost::contract::MessageKind>(64);
// text loop: the last call's text and the bits of its result (0 from the checked loop).
inline constexpr auto kLooped = static_cast<gaugehost::contract::MessageKind>(65);

struct Looped {
    std::string text;
    std::uint64_t result = 0;
};

inline gaugehost::contract::WireWriter encode(const Looped& looped) {
    gaugehost::contract::WireWriter out;
    out.string(looped.text);
    out.u64(looped.result);
    return out;
}

inline gaugehost::Result<Looped> decodeLooped(std::span<const std::uint8_t> fields) {
    gaugehost::contract::WireReader in(fields);
    Looped looped;
    looped.text = in.string();
    looped.result = in.u64();
    if (auto done = in.finish("looped"); !done) return gaugehost::passOn(done);
    return looped;
}

}  // namespace bench
