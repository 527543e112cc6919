/*
 * Renders x87 FPU control and status words as space-separated field names for listings. Each
 * function tests fixed bits against a name table and appends each set bit's name through a shared
 * helper.
 */
#include "reports/x87_words.h"

#include <utility>

namespace gaugehost::cli {

namespace {

// Separates names with single spaces, with no leading space before the first.
void append(std::string& out, const std::string& name) {
    out += (out.empty() ? "" : " ") + name;
}

}  // namespace

std::string x87ControlNames(std::uint16_t control) {
    static constexpr const char* kMasks[] = {"IM", "DM", "ZM", "OM", "UM", "PM"};
    static constexpr const char* kPrecision[] = {"24-bit", "reserved", "53-bit", "64-bit"};
    static constexpr const char* kRounding[] = {"nearest", "down", "up", "toward zero"};
    std::string masked;
    for (unsigned bit = 0; bit < std::size(kMasks); ++bit) {
        // Bits 0 to 5 are the exception masks, in the order of kMasks.
        if (control & (1u << bit)) append(masked, kMasks[bit]);
    }
    std::string out = (masked.empty() ? "none" : masked) + " masked, PC " +
                      kPrecision[(control >> 8) & 3] + ", RC " + kRounding[(control >> 10) & 3];
    if (control & 0x1000) out += ", IC";
    return out;
}

std::string x87StatusNames(std::uint16_t status) {
    static constexpr std::pair<unsigned, const char*> kBits[] = {
        {0, "IE"}, {1, "DE"}, {2, "ZE"}, {3, "OE"},  {4, "UE"},  {5, "PE"}, {6, "SF"},
        {7, "ES"}, {8, "C0"}, {9, "C1"}, {10, "C2"}, {14, "C3"}, {15, "B"}};
    std::string out;
    for (const auto& [bit, name] : kBits) {
        if (status & (1u << bit)) append(out, name);
    }
    // The stack top sits in bits 11 to 13 and is named only when nonzero.
    if (const unsigned top = (status >> 11) & 7; top != 0)
        append(out, "TOP=" + std::to_string(top));
    return out.empty() ? "clear" : out;
}

}  // namespace gaugehost::cli
