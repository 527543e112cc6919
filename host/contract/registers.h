#pragma once
// The registers of a call into module code, the same on every engine: the caller's x87 state a
// call starts with, the junk every call finds in the general registers, and what a call leaves,
// moved by one table between an engine, the wire and the host.

#include <cstdint>
#include <span>
#include <tuple>

#include "common/little_endian.h"
#include "contract/float80.h"

namespace gaugehost::contract {

// What Windows gives a program: all exceptions masked, 53-bit precision, round to nearest.
inline constexpr std::uint16_t kDefaultFpuControlWord = 0x027F;

// The caller's x87 state at a call: its control word, and the exception flags it has already
// raised; every register empty.
struct CallerX87 {
    std::uint16_t controlWord = kDefaultFpuControlWord;
    std::uint16_t statusWord = 0;

    friend bool operator==(const CallerX87&, const CallerX87&) = default;
};

// The caller's x87 state as a message holds it: the control word, then the status word.
inline constexpr std::uint32_t kCallerX87WireSize = 4;
inline void putCallerX87(std::span<std::uint8_t> out, const CallerX87& x87) {
    putLe16(out, 0, x87.controlWord);
    putLe16(out, 2, x87.statusWord);
}
inline CallerX87 callerX87From(std::span<const std::uint8_t> in) {
    return {le16(in, 0), le16(in, 2)};
}

// What every call finds in the general registers, on both engines: junk, distinct and
// recognisable, so that code relying on what it was not given, or changing what it must keep,
// shows up. ESP points at the return address.
inline constexpr std::uint32_t kEntryEax = 0xEAEA'EAEA;
inline constexpr std::uint32_t kEntryEbx = 0xEBEB'EBEB;
inline constexpr std::uint32_t kEntryEcx = 0xECEC'ECEC;
inline constexpr std::uint32_t kEntryEdx = 0xEDED'EDED;
inline constexpr std::uint32_t kEntryEsi = 0x5151'5151;
inline constexpr std::uint32_t kEntryEdi = 0xD1D1'D1D1;
inline constexpr std::uint32_t kEntryEbp = 0xBBBB'BBBB;

// What a call left in the registers.
struct CallRegisters {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    // The registers a routine must keep, as it left them.
    std::uint32_t ebx = 0;
    std::uint32_t esi = 0;
    std::uint32_t edi = 0;
    std::uint32_t ebp = 0;
    std::uint32_t espAfter = 0;
    std::uint16_t fpuControl = 0;
    std::uint16_t fpuStatus = 0;
    std::uint16_t fpuTag = 0;
    Float80 st0{};  // raw, meaningful only when the tag word says ST(0) is in use
};

// One field of CallRegisters in the register table: its name, the member, and where its
// little-endian bytes go in a message (10 for ST(0), as the x87 stores it in memory).
template <class T>
struct RegisterField {
    const char* name;
    T CallRegisters::*member;
    std::uint32_t wireOffset;
};

// The register table: every field of CallRegisters, in the order of the wire, where each
// follows the one before.
inline constexpr std::tuple kRegisterTable{
    RegisterField<std::uint32_t>{"eax", &CallRegisters::eax, 0},
    RegisterField<std::uint32_t>{"edx", &CallRegisters::edx, 4},
    RegisterField<std::uint32_t>{"ebx", &CallRegisters::ebx, 8},
    RegisterField<std::uint32_t>{"esi", &CallRegisters::esi, 12},
    RegisterField<std::uint32_t>{"edi", &CallRegisters::edi, 16},
    RegisterField<std::uint32_t>{"ebp", &CallRegisters::ebp, 20},
    RegisterField<std::uint32_t>{"esp", &CallRegisters::espAfter, 24},
    RegisterField<std::uint16_t>{"fpuControl", &CallRegisters::fpuControl, 28},
    RegisterField<std::uint16_t>{"fpuStatus", &CallRegisters::fpuStatus, 30},
    RegisterField<std::uint16_t>{"fpuTag", &CallRegisters::fpuTag, 32},
    RegisterField<Float80>{"st0", &CallRegisters::st0, 34}};
inline constexpr std::size_t kRegisterCount = std::tuple_size_v<decltype(kRegisterTable)>;
inline constexpr std::uint32_t kRegistersWireSize = 44;

// Calls visit(field, index) for each field of the table, in order.
template <class Visit>
constexpr void forEachRegister(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::get<I>(kRegisterTable), I), ...);
    }
    (std::make_index_sequence<kRegisterCount>());
}

// A field's value as little-endian bytes, and back; the bytes hold it.
constexpr std::uint32_t wireSize(std::uint32_t) {
    return 4;
}
constexpr std::uint32_t wireSize(std::uint16_t) {
    return 2;
}
constexpr std::uint32_t wireSize(const Float80&) {
    return 10;
}
inline void putField(std::span<std::uint8_t> out, std::uint32_t value) {
    putLe32(out, 0, value);
}
inline void putField(std::span<std::uint8_t> out, std::uint16_t value) {
    putLe16(out, 0, value);
}
inline void putField(std::span<std::uint8_t> out, const Float80& value) {
    putLe64(out, 0, value.mantissa);
    putLe16(out, 8, value.signExponent);
}
inline void getField(std::span<const std::uint8_t> in, std::uint32_t& value) {
    value = le32(in, 0);
}
inline void getField(std::span<const std::uint8_t> in, std::uint16_t& value) {
    value = le16(in, 0);
}
inline void getField(std::span<const std::uint8_t> in, Float80& value) {
    value = Float80::fromBytes(in.first<10>());
}

static_assert([] {
    std::uint32_t next = 0;
    bool follows = true;
    forEachRegister([&](const auto& field, std::size_t) {
        follows = follows && field.wireOffset == next;
        next = field.wireOffset + wireSize(CallRegisters{}.*field.member);
    });
    return follows && next == kRegistersWireSize;
}());

// The registers as a message holds them: kRegistersWireSize bytes.
inline void putRegisters(std::span<std::uint8_t> out, const CallRegisters& registers) {
    forEachRegister([&](const auto& field, std::size_t) {
        putField(out.subspan(field.wireOffset), registers.*field.member);
    });
}
inline CallRegisters registersFrom(std::span<const std::uint8_t> in) {
    CallRegisters registers;
    forEachRegister([&](const auto& field, std::size_t) {
        getField(in.subspan(field.wireOffset), registers.*field.member);
    });
    return registers;
}

// A call's registers and what the host derives from them.
struct CallResult : CallRegisters {
    double st0Value = 0;  // st0 rounded to a double
    int fpuDepth = 0;     // registers in use on the x87 stack (tag word not empty)
    // Bytes of arguments the callee popped on return: ESP after, less ESP at entry + 4.
    std::int64_t argumentBytesRemoved = 0;
    std::uint64_t instructions = 0;  // executed inside the code range, where the engine counts
};

// The result of a call entered with ESP at `espAtEntry` that left `registers`.
inline CallResult callResult(const CallRegisters& registers, std::uint32_t espAtEntry,
                             std::uint64_t instructions = 0) {
    CallResult result;
    static_cast<CallRegisters&>(result) = registers;
    result.st0Value = registers.st0.toDouble();
    for (int i = 0; i < 8; ++i) {
        if (((registers.fpuTag >> (2 * i)) & 3) != 3) ++result.fpuDepth;
    }
    result.argumentBytesRemoved = std::int64_t{registers.espAfter} - (std::int64_t{espAtEntry} + 4);
    result.instructions = instructions;
    return result;
}

// The registers a routine must give back as it found them (EBX, ESI, EDI, EBP): the host's
// caller keeps its own values there across the call, so a change would crash it. Their names,
// the value every call on every engine starts them with, and where the registers hold them.
struct CalleeSavedRegister {
    const char* name;
    std::uint32_t entryValue;
    std::uint32_t CallRegisters::*returned;
};
inline constexpr CalleeSavedRegister kCalleeSavedRegisters[] = {
    {"EBX", kEntryEbx, &CallRegisters::ebx},
    {"ESI", kEntryEsi, &CallRegisters::esi},
    {"EDI", kEntryEdi, &CallRegisters::edi},
    {"EBP", kEntryEbp, &CallRegisters::ebp}};

}  // namespace gaugehost::contract
