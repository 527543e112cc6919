#pragma once
// Single instructions as the machine must know them: the x87 loads it corrects after, and the
// instructions no module may run, named for error messages. Internal to the machine.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gaugehost::machine {

inline constexpr std::uint32_t kMaxInstructionLength = 15;

// fld m32fp or fld m64fp (D9 /0, DD /0 with a memory operand), after any prefixes.
bool isFloatLoad(std::span<const std::uint8_t> bytes);

// Instructions that the processor refuses at privilege level 3 with IOPL 0, or that enter the
// system, but that Unicorn 2.0.1 runs there all the same: in, out, ins and outs (it checks
// neither IOPL nor an I/O permission map) and sysenter and syscall (it hands them to hooks or
// steps over them). The machine stops before such an instruction runs.
bool runsUnrefused(std::span<const std::uint8_t> bytes);

// An instruction no module may run, as messages name it: "privileged instruction 'mov cr0,
// eax'" or "system call instruction 'sysenter'". Nothing for any other instruction, or for
// bytes that are no instruction.
std::optional<std::string> forbiddenInstruction(std::span<const std::uint8_t> bytes,
                                                std::uint32_t address);

}  // namespace gaugehost::machine
