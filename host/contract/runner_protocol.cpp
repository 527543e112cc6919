/*
 * Turns each message between the host and a runner into the bytes of a frame and back: a 32-bit
 * little-endian length, a kind byte, then the fields. A WireWriter builds the fields, and a
 * WireReader takes them apart in the same order. Each decoder built on a reader passes on the
 * reader's failure at finish, and only then checks the limits and orderings its message must keep.
 * Text calls and their replies are laid out by hand at fixed offsets instead. The file also
 * measures, on the encoders themselves, the largest reply each request may get.
 */
#include "contract/runner_protocol.h"

#include <algorithm>
#include <functional>

#include "common/printable.h"

namespace gaugehost::contract {

// Builds one whole frame from the fields alone; appendFrame does the layout.
std::vector<std::uint8_t> frame(MessageKind kind, WireWriter fields) {
    std::vector<std::uint8_t> out;
    appendFrame(out, kind, fields);
    return out;
}

// The length word counts the kind byte and the fields but not itself: 8 bytes of fields are
// appended as 13 bytes whose length word reads 9. Frames already in out stay in front, so several
// frames can share one buffer.
void appendFrame(std::vector<std::uint8_t>& out, MessageKind kind, const WireWriter& fields) {
    const std::vector<std::uint8_t>& bytes = fields.buffer();
    const std::size_t at = out.size();
    out.resize(at + 5 + bytes.size());
    putLe32(out, at, static_cast<std::uint32_t>(bytes.size() + 1));
    out[at + 4] = static_cast<std::uint8_t>(kind);
    std::ranges::copy(bytes, out.begin() + static_cast<std::ptrdiff_t>(at + 5));
}

WireWriter encode(const Hello& hello) {
    WireWriter out;
    out.u32(hello.version);
    out.string(hello.machine);
    out.string(hello.cpu);
    return out;
}

// Reads the fields in the order encode wrote them. Any failure the reader reports at finish is
// passed on instead of the partly filled record.
Result<Hello> decodeHello(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    Hello hello;
    hello.version = in.u32();
    hello.machine = in.string();
    hello.cpu = in.string();
    if (auto done = in.finish("hello"); !done) return passOn(done);
    return hello;
}

WireWriter encode(const Confinement& confinement) {
    WireWriter out;
    out.u32(confinement.landlockAbi);
    // Each flag goes out as one byte, 1 or 0; decodeConfined takes any nonzero byte as true.
    out.u8(confinement.syscallAllowlist ? 1 : 0);
    out.u8(confinement.namespaces ? 1 : 0);
    return out;
}

Result<Confinement> decodeConfined(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    Confinement confinement;
    confinement.landlockAbi = in.u32();
    confinement.syscallAllowlist = in.u8() != 0;
    confinement.namespaces = in.u8() != 0;
    if (auto done = in.finish("confined"); !done) return passOn(done);
    return confinement;
}

// Words the confinement for a reader. The Landlock ABI picks what it covers: 6 and up adds signals
// and abstract sockets, 4 and 5 cover TCP, and lower ones cover files only. Every text ends with
// the resource limits and own session, so an all-false Confinement without strict mode reads "no
// Landlock, resource limits, own session".
std::string describe(const Confinement& confinement, bool strictMode) {
    std::string text;
    if (confinement.landlockAbi == 0) {
        text = "no Landlock";
    } else {
        const char* covers = confinement.landlockAbi >= 6 ? "files, TCP, signals, abstract sockets"
                             : confinement.landlockAbi >= 4 ? "files, TCP"
                                                            : "files";
        text = "Landlock ABI " + std::to_string(confinement.landlockAbi) + " (" + covers + ")";
    }
    if (confinement.syscallAllowlist) text += ", seccomp allowlist";
    if (strictMode) text += ", seccomp strict mode";
    if (confinement.namespaces) {
        text += ", own user, mount, network and PID namespaces, writes only to a scratch prefix";
    }
    return text + ", resource limits, own session";
}

namespace {

// A run count, then 9 bytes for each run: address, size and access byte. pagesFrom reads the same
// layout, so LoadRequest and LoadedLibrary share it.
void putPages(WireWriter& out, const std::vector<PageRunWire>& pages) {
    out.u32(static_cast<std::uint32_t>(pages.size()));
    for (const PageRunWire& run : pages) {
        out.u32(run.address);
        out.u32(run.size);
        out.u8(run.access);
    }
}

std::vector<PageRunWire> pagesFrom(WireReader& in) {
    std::vector<PageRunWire> pages;
    // 9 is one run's bytes as putPages writes them.
    const std::uint32_t runs = in.count(9);
    for (std::uint32_t i = 0; i < runs; ++i) {
        PageRunWire run;
        run.address = in.u32();
        run.size = in.u32();
        run.access = in.u8();
        pages.push_back(run);
    }
    return pages;
}

}  // namespace

WireWriter encode(const PlaceRequest& request) {
    WireWriter out;
    out.u32(request.size);
    out.u32(static_cast<std::uint32_t>(request.candidates.size()));
    for (const std::uint32_t base : request.candidates) out.u32(base);
    return out;
}

Result<PlaceRequest> decodePlace(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    PlaceRequest request;
    request.size = in.u32();
    const std::uint32_t count = in.count(4);
    for (std::uint32_t i = 0; i < count; ++i) request.candidates.push_back(in.u32());
    if (auto done = in.finish("place"); !done) return passOn(done);
    return request;
}

WireWriter encodePlaced(std::uint32_t base) {
    WireWriter out;
    out.u32(base);
    return out;
}

Result<std::uint32_t> decodePlaced(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    const std::uint32_t base = in.u32();
    if (auto done = in.finish("placed"); !done) return passOn(done);
    return base;
}

// Fields in order: the writes (address, then its bytes), the page runs, then each host function
// slot as a function byte and a 32-bit slot, and last the thread block.
WireWriter encode(const LoadRequest& request) {
    WireWriter out;
    out.u32(static_cast<std::uint32_t>(request.writes.size()));
    for (const MemoryBytes& write : request.writes) {
        out.u32(write.address);
        out.bytes(write.bytes);
    }
    putPages(out, request.pages);
    out.u32(static_cast<std::uint32_t>(request.hostSlots.size()));
    for (const HostFunctionSlot& slot : request.hostSlots) {
        out.u8(static_cast<std::uint8_t>(slot.function));
        out.u32(slot.slot);
    }
    out.u32(request.threadBlock);
    return out;
}

Result<LoadRequest> decodeLoad(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    LoadRequest request;
    const std::uint32_t writes = in.count(8);
    for (std::uint32_t i = 0; i < writes; ++i) {
        MemoryBytes write;
        write.address = in.u32();
        write.bytes = in.bytes();
        request.writes.push_back(std::move(write));
    }
    request.pages = pagesFrom(in);
    // 5 is one slot's bytes: the function byte and the 32-bit slot.
    const std::uint32_t slots = in.count(5);
    for (std::uint32_t i = 0; i < slots; ++i) {
        const std::uint8_t function = in.u8();
        const std::uint32_t slot = in.u32();
        // Only bytes below kHostFunctionCount name a HostFunction. A byte of 4 fails the whole
        // message with "load: no host function 4" before finish is reached.
        if (function >= kHostFunctionCount)
            return fail("load: no host function " + std::to_string(function));
        request.hostSlots.push_back({static_cast<HostFunction>(function), slot});
    }
    request.threadBlock = in.u32();
    if (auto done = in.finish("load"); !done) return passOn(done);
    return request;
}

WireWriter encode(const LibraryRequest& request) {
    WireWriter out;
    out.string(request.module.name);
    out.bytes(request.module.bytes);
    out.u32(static_cast<std::uint32_t>(request.companions.size()));
    for (const NamedFile& file : request.companions) {
        out.string(file.name);
        out.bytes(file.bytes);
    }
    return out;
}

Result<LibraryRequest> decodeLibraryRequest(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    LibraryRequest request;
    request.module.name = in.string();
    request.module.bytes = in.bytes();
    const std::uint32_t companions = in.count(8);
    for (std::uint32_t i = 0; i < companions; ++i) {
        NamedFile file;
        file.name = in.string();
        file.bytes = in.bytes();
        request.companions.push_back(std::move(file));
    }
    if (auto done = in.finish("loadLibrary"); !done) return passOn(done);
    // The companion count is checked only after finish, so a malformed message reports the
    // reader's failure rather than its count.
    if (request.companions.size() > kMaxCompanionFiles) {
        return fail("loadLibrary: " + std::to_string(request.companions.size()) +
                    " files beside the module, more than " + std::to_string(kMaxCompanionFiles));
    }
    return request;
}

WireWriter encode(const LoadedLibrary& loaded) {
    WireWriter out;
    out.u32(loaded.base);
    out.bytes(loaded.image);
    putPages(out, loaded.pages);
    return out;
}

Result<LoadedLibrary> decodeLibraryLoaded(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    LoadedLibrary loaded;
    loaded.base = in.u32();
    loaded.image = in.bytes();
    loaded.pages = pagesFrom(in);
    if (auto done = in.finish("libraryLoaded"); !done) return passOn(done);
    return loaded;
}

WireWriter encode(const FormatRequest& request) {
    WireWriter out;
    out.string(request.format);
    out.u32(static_cast<std::uint32_t>(request.arguments.size()));
    for (const std::uint32_t word : request.arguments) out.u32(word);
    out.u32(static_cast<std::uint32_t>(request.strings.size()));
    // Each string travels with the index of the argument word it belongs to.
    for (const auto& [index, text] : request.strings) {
        out.u32(index);
        out.string(text);
    }
    return out;
}

Result<FormatRequest> decodeFormat(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    FormatRequest request;
    request.format = in.string();
    const std::uint32_t count = in.count(4);
    for (std::uint32_t i = 0; i < count; ++i) request.arguments.push_back(in.u32());
    const std::uint32_t strings = in.count(8);
    for (std::uint32_t i = 0; i < strings; ++i) {
        const std::uint32_t index = in.u32();
        request.strings.emplace_back(index, in.string());
    }
    if (auto done = in.finish("format"); !done) return passOn(done);
    // The limits come after finish, in this order: the format's length, the number of argument
    // words, each string's index and length, then the number of strings.
    if (request.format.size() > kMaxFormatBytes) {
        return fail("format: a format of " + std::to_string(request.format.size()) +
                    " bytes, more than " + std::to_string(kMaxFormatBytes));
    }
    if (request.arguments.size() > kMaxFormatArguments) {
        return fail("format: " + std::to_string(request.arguments.size()) +
                    " argument words, more than " + std::to_string(kMaxFormatArguments));
    }
    for (const auto& [index, text] : request.strings) {
        // An index must name one of the argument words. With 3 arguments, index 3 fails, and so
        // does a string longer than kMaxFormatStringBytes.
        if (index >= request.arguments.size() || text.size() > kMaxFormatStringBytes) {
            return fail("format: a string for argument " + std::to_string(index) + " of " +
                        std::to_string(text.size()) + " bytes, past the " +
                        std::to_string(request.arguments.size()) + " arguments or " +
                        std::to_string(kMaxFormatStringBytes) + " bytes");
        }
    }
    if (request.strings.size() > kMaxFormatArguments) return fail("format: too many strings");
    return request;
}

WireWriter encode(const Formatted& formatted) {
    WireWriter out;
    // The signed result travels as its 32-bit pattern: -1 goes out as 0xFFFFFFFF, and
    // decodeFormatted turns it back into -1.
    out.u32(static_cast<std::uint32_t>(formatted.returned));
    out.string(formatted.text);
    return out;
}

Result<Formatted> decodeFormatted(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    Formatted formatted;
    formatted.returned = static_cast<std::int32_t>(in.u32());
    formatted.text = in.string();
    if (auto done = in.finish("formatted"); !done) return passOn(done);
    return formatted;
}

WireWriter encodeLoaded(bool sandboxed) {
    WireWriter out;
    out.u8(sandboxed ? 1 : 0);
    return out;
}

Result<bool> decodeLoaded(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    const bool sandboxed = in.u8() != 0;
    if (auto done = in.finish("loaded"); !done) return passOn(done);
    return sandboxed;
}

// argumentBytes is not sent; decodeCall derives it. The caller's x87 words go as 4 raw bytes,
// control word then status word, and each variable's value goes as its 64-bit pattern.
WireWriter encode(const ModuleCall& call) {
    WireWriter out;
    out.string(call.name);
    out.u32(call.routine);
    out.u32(static_cast<std::uint32_t>(call.arguments.size()));
    for (const std::uint32_t word : call.arguments) out.u32(word);
    std::array<std::uint8_t, kCallerX87WireSize> x87{};
    putCallerX87(x87, call.x87);
    out.raw(x87);
    out.u32(static_cast<std::uint32_t>(call.writes.size()));
    for (const MemoryBytes& write : call.writes) {
        out.u32(write.address);
        out.bytes(write.bytes);
    }
    out.u32(call.refreshSourcesOf);
    out.u32(static_cast<std::uint32_t>(call.reads.size()));
    for (const MemoryRange& range : call.reads) {
        out.u32(range.address);
        out.u32(range.size);
    }
    out.u32(static_cast<std::uint32_t>(call.variables.size()));
    for (const VariableBits& variable : call.variables) {
        out.u32(variable.id);
        out.u64(variable.bits);
    }
    out.u32(static_cast<std::uint32_t>(call.serviceResults.size()));
    for (const ServiceResult& result : call.serviceResults) {
        out.u32(result.slot);
        out.u32(result.value);
    }
    return out;
}

namespace {

// Sorted by number and each number once, as lookups need them.
template <class T, class Key>
bool strictlyAscending(const std::vector<T>& items, Key key) {
    // adjacent_find stops at the first neighbours whose keys fall or repeat. Ids 3, 5, 5 stop at
    // the two 5s and give false, while an empty or one-item list gives true.
    return std::ranges::adjacent_find(items, std::ranges::greater_equal{}, key) == items.end();
}

}  // namespace

Result<ModuleCall> decodeCall(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    ModuleCall call;
    call.name = in.string();
    call.routine = in.u32();
    const std::uint32_t arguments = in.count(4);
    for (std::uint32_t i = 0; i < arguments; ++i) call.arguments.push_back(in.u32());
    // Every argument word is taken as something the routine must remove: 3 words mean 12 bytes,
    // popped as stdcall.
    call.argumentBytes = 4 * arguments;
    std::array<std::uint8_t, kCallerX87WireSize> x87{};
    // The x87 words were written raw, so they are read back byte by byte and then split by
    // callerX87From.
    for (std::uint8_t& byte : x87) byte = in.u8();
    call.x87 = callerX87From(x87);
    const std::uint32_t writes = in.count(8);
    for (std::uint32_t i = 0; i < writes; ++i) {
        MemoryBytes write;
        write.address = in.u32();
        write.bytes = in.bytes();
        call.writes.push_back(std::move(write));
    }
    call.refreshSourcesOf = in.u32();
    const std::uint32_t reads = in.count(8);
    for (std::uint32_t i = 0; i < reads; ++i) {
        MemoryRange range;
        range.address = in.u32();
        range.size = in.u32();
        call.reads.push_back(range);
    }
    const std::uint32_t variables = in.count(12);
    for (std::uint32_t i = 0; i < variables; ++i) {
        const std::uint32_t id = in.u32();
        call.variables.push_back({id, in.u64()});
    }
    const std::uint32_t results = in.count(8);
    for (std::uint32_t i = 0; i < results; ++i) {
        const std::uint32_t slot = in.u32();
        call.serviceResults.push_back({slot, in.u32()});
    }
    if (auto done = in.finish("call"); !done) return passOn(done);
    // variableBits and serviceResult find values by binary search, which needs each list sorted
    // with every number once. A repeated or falling number fails the call.
    if (!strictlyAscending(call.variables, &VariableBits::id) ||
        !strictlyAscending(call.serviceResults, &ServiceResult::slot)) {
        return fail("call: variables or service results out of order");
    }
    return call;
}

// Sends the variable ids and service results that a text call frame does not carry. Each text call
// then sends only its variables' bits.
WireWriter encode(const TextSetup& setup) {
    WireWriter out;
    out.u32(static_cast<std::uint32_t>(setup.variableIds.size()));
    for (const std::uint32_t id : setup.variableIds) out.u32(id);
    out.u32(static_cast<std::uint32_t>(setup.serviceResults.size()));
    for (const ServiceResult& result : setup.serviceResults) {
        out.u32(result.slot);
        out.u32(result.value);
    }
    return out;
}

Result<TextSetup> decodeTextSetup(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    TextSetup setup;
    const std::uint32_t variables = in.count(4);
    for (std::uint32_t i = 0; i < variables; ++i) setup.variableIds.push_back(in.u32());
    const std::uint32_t results = in.count(8);
    for (std::uint32_t i = 0; i < results; ++i) {
        const std::uint32_t slot = in.u32();
        setup.serviceResults.push_back({slot, in.u32()});
    }
    if (auto done = in.finish("text setup"); !done) return passOn(done);
    // Ids are plain numbers, so std::identity is their key.
    if (!strictlyAscending(setup.variableIds, std::identity{}) ||
        !strictlyAscending(setup.serviceResults, &ServiceResult::slot)) {
        return fail("text setup: variables or service results out of order");
    }
    return setup;
}

// Writes the frame straight into out without a WireWriter: length word, kind at 4, routine at 5,
// element at 9, the double's bits at 13, the x87 words at 21, then 8 bytes for each variable from
// 25. Only the bits go out, in the span's order; the ids do not.
void appendTextCall(std::vector<std::uint8_t>& out, const TextCallSpec& call,
                    std::span<const VariableBits> variables) {
    const std::size_t at = out.size();
    // textCallFrameLength counts the kind byte and the fields, as appendFrame's length word does,
    // so the frame takes 4 bytes more.
    const std::uint32_t length = textCallFrameLength(variables.size());
    out.resize(at + 4 + length);
    const std::span bytes = std::span(out).subspan(at);
    putLe32(bytes, 0, length);
    bytes[4] = static_cast<std::uint8_t>(MessageKind::textCall);
    putLe32(bytes, 5, call.routine);
    putLe32(bytes, 9, call.element);
    putLe64(bytes, 13, call.argument);
    putCallerX87(bytes.subspan(21), call.x87);
    for (std::size_t i = 0; i < variables.size(); ++i)
        putLe64(bytes, 25 + 8 * i, variables[i].bits);
}

// The variables span must already hold the ids, in the order and number the sender used. Only
// their bits are filled here, and the span's size sets the length the fields must have.
Result<void> decodeTextCall(std::span<const std::uint8_t> fields, TextCallSpec& call,
                            std::span<VariableBits> variables) {
    // The fields lack the kind byte that the frame length counts, hence the +1. If the variable
    // count differs from the sender's, the length differs and the call fails before any field is
    // read.
    if (fields.size() + 1 != textCallFrameLength(variables.size())) {
        return fail("text call: " + std::to_string(fields.size()) + " bytes, not " +
                    std::to_string(textCallFrameLength(variables.size()) - 1));
    }
    // Offsets are the frame's less 5, since the length word and kind byte are already taken off.
    call.routine = le32(fields, 0);
    call.element = le32(fields, 4);
    call.argument = le64(fields, 8);
    call.x87 = callerX87From(fields.subspan(16));
    for (std::size_t i = 0; i < variables.size(); ++i) {
        variables[i].bits = le64(fields, kTextCallHead + 8 * i);
    }
    return {};
}

namespace {

// A slot with no service offered counts as taking no argument words.
std::uint32_t serviceArgumentCount(std::uint32_t slot) {
    const auto service = serviceAt(slot);
    return service ? service->argumentCount : 0;
}

}  // namespace

// Counts the kind byte and the head (registers, the text buffer region and the 16-bit service
// count), then the 16-bit text count. Each service adds a slot byte plus 4 bytes per argument, and
// each text a 16-bit length plus its bytes. One elementsInstall call and the text "hi" add 9 and
// 4.
std::uint32_t textDoneFrameLength(std::span<const RecordedService> services,
                                  std::span<const std::string> debugOutput) {
    std::uint32_t length = 1 + kTextDoneHead + 2;
    for (const RecordedService& service : services) {
        length += 1 + 4 * serviceArgumentCount(service.slot);
    }
    for (const std::string& text : debugOutput) {
        length += 2 + static_cast<std::uint32_t>(text.size());
    }
    return length;
}

// out must hold the 4-byte length word plus textDoneFrameLength bytes, and region at least
// kTextBufferRegionSize bytes; nothing is resized here. The layout is the one decodeTextDone
// reads: registers, region, services, texts.
void writeTextDone(std::span<std::uint8_t> out, const CallRegisters& registers,
                   std::span<const std::uint8_t> region, std::span<const RecordedService> services,
                   std::span<const std::string> debugOutput) {
    putLe32(out, 0, textDoneFrameLength(services, debugOutput));
    out[4] = static_cast<std::uint8_t>(MessageKind::textDone);
    putRegisters(out.subspan(5), registers);
    std::size_t at = 5 + kRegistersWireSize;
    std::ranges::copy(region.first(kTextBufferRegionSize), out.begin() + at);
    at += kTextBufferRegionSize;
    putLe16(out, at, static_cast<std::uint16_t>(services.size()));
    at += 2;
    for (const RecordedService& service : services) {
        // The slot goes out as one byte, which decodeTextDone reads back. Each service gets as
        // many argument words as its slot takes.
        out[at++] = static_cast<std::uint8_t>(service.slot);
        for (std::uint32_t i = 0; i < serviceArgumentCount(service.slot); ++i, at += 4) {
            putLe32(out, at, service.arguments[i]);
        }
    }
    putLe16(out, at, static_cast<std::uint16_t>(debugOutput.size()));
    at += 2;
    for (const std::string& text : debugOutput) {
        putLe16(out, at, static_cast<std::uint16_t>(text.size()));
        at += 2;
        std::ranges::copy(text, out.begin() + static_cast<std::ptrdiff_t>(at));
        at += text.size();
    }
}

// Reads what writeTextDone wrote, with the length word and kind byte already taken off. At each
// step it checks that the bytes are there before reading them.
Result<void> decodeTextDone(std::span<const std::uint8_t> fields, TextDone& done) {
    // The head must be whole before the registers, region and count are read at fixed offsets.
    if (fields.size() < kTextDoneHead) {
        return fail("text reply: " + std::to_string(fields.size()) + " bytes, fewer than " +
                    std::to_string(kTextDoneHead));
    }
    done.registers = registersFrom(fields);
    done.region = fields.subspan(kRegistersWireSize, kTextBufferRegionSize);
    // The service count sits in the head's last two bytes.
    const std::uint16_t count = le16(fields, kTextDoneHead - 2);
    // The lists are cleared rather than appended to, so a TextDone reused across replies holds
    // only this reply's entries.
    done.services.clear();
    std::size_t at = kTextDoneHead;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (at >= fields.size()) return fail("text reply: message cut short");
        RecordedService service{.slot = fields[at++]};
        // A slot byte that names no service fails the reply, because its argument count, and so
        // where the next service starts, would be unknown.
        const auto slot = serviceAt(service.slot);
        if (!slot) {
            return fail("text reply: a call of service slot " + std::to_string(service.slot) +
                        ", which no module may call");
        }
        // at never passes fields.size() here, so this difference cannot wrap.
        if (fields.size() - at < 4 * slot->argumentCount) {
            return fail("text reply: message cut short");
        }
        for (std::uint32_t k = 0; k < slot->argumentCount; ++k, at += 4) {
            service.arguments[k] = le32(fields, at);
        }
        done.services.push_back(service);
    }
    // The text count must be present even when no service was recorded.
    if (fields.size() - at < 2) return fail("text reply: message cut short");
    const std::uint16_t texts = le16(fields, at);
    at += 2;
    done.debugOutput.clear();
    for (std::uint16_t i = 0; i < texts; ++i) {
        if (fields.size() - at < 2) return fail("text reply: message cut short");
        const std::uint16_t length = le16(fields, at);
        at += 2;
        if (fields.size() - at < length) return fail("text reply: message cut short");
        // Each text's bytes are taken as they are, with no check on their content.
        done.debugOutput.emplace_back(reinterpret_cast<const char*>(fields.data() + at), length);
        at += length;
    }
    // Bytes after the last text fail the reply rather than being ignored.
    if (at != fields.size()) {
        return fail("text reply: " + std::to_string(fields.size() - at) + " bytes left over");
    }
    return {};
}

// Unlike the text reply, each service here carries its table, its argument count and what it
// returned. Reads and texts go as the writer's bytes and strings.
WireWriter encode(const CallOutcome& outcome) {
    WireWriter out;
    std::array<std::uint8_t, kRegistersWireSize> registers{};
    putRegisters(registers, outcome.registers);
    out.raw(registers);
    out.u32(static_cast<std::uint32_t>(outcome.services.size()));
    for (const CallOutcome::Service& service : outcome.services) {
        out.u32(service.table);
        out.u32(service.slot);
        out.u32(static_cast<std::uint32_t>(service.arguments.size()));
        for (const std::uint32_t word : service.arguments) out.u32(word);
        out.u32(service.returned);
    }
    out.u32(static_cast<std::uint32_t>(outcome.reads.size()));
    for (const auto& bytes : outcome.reads) out.bytes(bytes);
    out.u32(static_cast<std::uint32_t>(outcome.debugOutput.size()));
    for (const std::string& text : outcome.debugOutput) out.string(text);
    return out;
}

Result<CallOutcome> decodeOutcome(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    CallOutcome outcome;
    std::array<std::uint8_t, kRegistersWireSize> registers{};
    // The registers were written raw, so their 44 bytes are taken one by one before registersFrom
    // splits them.
    for (std::uint8_t& byte : registers) byte = in.u8();
    outcome.registers = registersFrom(registers);
    // 16 is the four 32-bit words every service has even with no arguments: table, slot, argument
    // count, returned.
    const std::uint32_t services = in.count(16);
    for (std::uint32_t i = 0; i < services; ++i) {
        CallOutcome::Service service;
        service.table = in.u32();
        service.slot = in.u32();
        const std::uint32_t arguments = in.count(4);
        for (std::uint32_t k = 0; k < arguments; ++k) service.arguments.push_back(in.u32());
        service.returned = in.u32();
        outcome.services.push_back(std::move(service));
    }
    const std::uint32_t reads = in.count(4);
    for (std::uint32_t i = 0; i < reads; ++i) outcome.reads.push_back(in.bytes());
    const std::uint32_t texts = in.count(4);
    for (std::uint32_t i = 0; i < texts; ++i) outcome.debugOutput.push_back(in.string());
    if (auto done = in.finish("call reply"); !done) return passOn(done);
    return outcome;
}

// Cuts the message to kMaxFailureText bytes, so a failure never exceeds the failed size that
// replySizes measures.
WireWriter encodeFailed(std::string_view message) {
    WireWriter out;
    out.string(message.substr(0, kMaxFailureText));
    return out;
}

Result<std::string> decodeFailed(std::span<const std::uint8_t> fields) {
    WireReader in(fields);
    std::string message = in.string();
    if (auto done = in.finish("failure"); !done) return passOn(done);
    return message;
}

// The text shown for a failure message. If the message cannot be decoded, the decoding error is
// shown in its place, and either way it goes through printable.
std::string failureText(std::span<const std::uint8_t> fields) {
    auto said = decodeFailed(fields);
    return printable(said ? *said : said.error().message);
}

namespace {

// Frame lengths (the kind byte and the fields) measured on the encoders themselves, so that the
// limits follow the format.
std::uint32_t frameLength(WireWriter fields) {
    // The same count that appendFrame writes as the length word: the kind byte and the fields.
    return static_cast<std::uint32_t>(1 + fields.buffer().size());
}

// The largest reply frame of each kind, measured once from the encoders. outcome, service and read
// are the parts from which replyLimit builds a call's limit.
struct ReplySizes {
    std::uint32_t failed, confined, hello, placed, loaded, textDone, formatted;
    std::uint32_t outcome;  // a callDone with no service calls and no reads
    std::uint32_t service;  // each service call, with the most arguments any takes
    std::uint32_t read;     // each read, besides its bytes
};

const ReplySizes& replySizes() {
    // Built on first use and kept; C++ runs the initialisation of a function-local static once,
    // even with several threads.
    static const ReplySizes sizes = [] {
        ReplySizes out{};
        // A failure at its longest, the length encodeFailed cuts to; the filler only sets the
        // length.
        out.failed = frameLength(encodeFailed(std::string(kMaxFailureText, 'x')));
        out.confined = frameLength(encode(Confinement{}));
        // uname's machine field and the processor's brand string, without their NULs.
        out.hello = frameLength(
            encode(Hello{kProtocolVersion, std::string(64, 'x'), std::string(48, 'x')}));
        out.placed = frameLength(encodePlaced(0));
        out.loaded = frameLength(encodeLoaded(false));
        out.formatted = frameLength(encode(Formatted{0, std::string(1024, 'x')}));
        // As many service calls as a call may make, each of the service with the most arguments.
        const auto widest = std::ranges::max(kServiceSlots, {}, &ServiceSlot::argumentCount);
        // And the most debug output a call may write, in as many texts as it may.
        out.textDone =
            textDoneFrameLength(std::vector<RecordedService>(kMaxServiceCallsPerCall,
                                                             RecordedService{.slot = widest.slot}),
                                {}) +
            kDebugOutputWireLimit;
        // A bare reply, then what each service call and read adds to it; then room for the
        // most debug output a call may write (each text's string costs more than its 16-bit
        // length in the compact reply).
        const std::uint32_t bare = frameLength(encode(CallOutcome{}));
        // One service call of kMaxServiceArguments words, less the bare reply, is the most each
        // service call can add. The reply's fixed parts cancel out.
        CallOutcome withService;
        withService.services.push_back(
            {.arguments = std::vector<std::uint32_t>(kMaxServiceArguments)});
        out.service = frameLength(encode(withService)) - bare;
        // An empty read measures what a read costs besides its bytes; replyLimit adds those bytes
        // from the range's size.
        CallOutcome withRead;
        withRead.reads.emplace_back();
        out.read = frameLength(encode(withRead)) - bare;
        out.outcome = bare + 2 * kDebugOutputWireLimit;
        return out;
    }();
    return sizes;
}

}  // namespace

// The largest reply a runner may send when `answer` is expected: the larger of that reply and a
// failure, since either may come back. For any other kind, only a failure fits.
std::uint32_t replyLimit(MessageKind answer) {
    const ReplySizes& sizes = replySizes();
    switch (answer) {
        case MessageKind::confined:
            return std::max(sizes.confined, sizes.failed);
        case MessageKind::hello:
            return std::max(sizes.hello, sizes.failed);
        case MessageKind::placed:
            return std::max(sizes.placed, sizes.failed);
        case MessageKind::loaded:
            return std::max(sizes.loaded, sizes.failed);
        case MessageKind::textDone:
            return std::max(sizes.textDone, sizes.failed);
        case MessageKind::formatted:
            return std::max(sizes.formatted, sizes.failed);
        case MessageKind::libraryLoaded:
            return kMaxFrameBytes;  // an image of 64 MiB and its page runs
        default:
            return sizes.failed;
    }
}

// Adds up a call's reply limit: the bare reply with room for debug output, the most service calls
// if the call runs a routine, and each read's cost plus its size. The sum is kept in 64 bits so
// many large reads cannot wrap, then held between a failure's size and kMaxFrameBytes. A call with
// a routine and one read of 96 bytes gets outcome + 256 × service + read + 96.
std::uint32_t replyLimit(const ModuleCall& call) {
    const ReplySizes& sizes = replySizes();
    std::uint64_t limit = sizes.outcome;
    if (makesCall(call)) {
        limit += std::uint64_t{kMaxServiceCallsPerCall} * sizes.service;
    }
    for (const MemoryRange& range : call.reads) limit += sizes.read + range.size;
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(limit, sizes.failed), kMaxFrameBytes));
}

}  // namespace gaugehost::contract
