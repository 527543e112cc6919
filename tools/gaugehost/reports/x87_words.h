#pragma once
// The x87 control and status words by the names of their fields, for listings that show them.

#include <cstdint>
#include <string>

namespace gaugehost::cli {

// The masked exceptions, precision and rounding: "IM DM ZM OM UM PM masked, PC 53-bit, RC
// nearest"; "none masked" when every exception is unmasked; IC when the infinity bit is set.
std::string x87ControlNames(std::uint16_t control);

// The exception flags, stack fault, summary and busy bits, condition codes and the stack top,
// those set in bit order: "PE C1 TOP=7"; "clear" when the word is zero.
std::string x87StatusNames(std::uint16_t status);

}  // namespace gaugehost::cli
