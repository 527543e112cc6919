#include "clearance_text.h"

#include "design.h"
#include "frame/module_frame.h"
#include "frame/windows_imports.h"
#include "frame/x87_guard.h"

namespace corvan {

namespace {

// The ground elevation comes in 1/256 metre.
constexpr float metresPerElevationUnit = 1.0f / 256.0f;

// The product h × 3.28084 is rounded once, as a double, even where it falls below the normal
// range: the factor is scaled down by 2^-15360 so that such a product lands below the x87's
// own normal range, where it is rounded at the double's subnormal grid; scaling back is exact.
constexpr long double feetPerMetreScaledDown = static_cast<long double>(3.28084) * 0x1p-15360L;
constexpr long double scaleBack = 0x1p15360L;

}  // namespace

// The routine is one assembly statement, the ground elevation's lookup included: a call made
// by the compiler would cost its frame padding.
double __stdcall clearanceText(double height) {
    static constexpr std::uint16_t nearest = x87ControlNearest;
    static constexpr std::uint16_t truncating = x87ControlTruncating;
    static constexpr const char* format = frame::digitsFormat(design::digits);
    double result;
    asm volatile(
        "movl %[services], %%eax\n\t"  // read before every service call
        "pushl %[binding]\n\t"
        "call *%c[lookup](%%eax)\n\t"  // variableLookup: the ground elevation, fetched
        X87_TEXT_ROUTINE_START
        "fldcw %[nearest]\n\t"
        "fldl %[ground]\n\t"
        "fmuls %[perUnit]\n\t"
        "fstpl " X87_TEXT_FIRST_DOUBLE
        "\n\t"  // the ground in metres, rounded to a double
        "fldl " X87_TEXT_ARGUMENT
        "\n\t"
        "fsubl " X87_TEXT_FIRST_DOUBLE
        "\n\t"
        "fstpl " X87_TEXT_SECOND_DOUBLE
        "\n\t"  // the clearance: overflow gives infinity
        "fldz\n\t"
        "fcompl %[unit]\n\t"
        "fnstsw %%ax\n\t"
        "testb $0x40, %%ah\n\t"  // C3: the selector is zero or NaN (unordered), so feet
        "jz 1f\n\t"
        "fldt %[feetScaled]\n\t"
        "fmull " X87_TEXT_SECOND_DOUBLE
        "\n\t"
        "fldt %[scaleBack]\n\t"
        "fmulp\n\t"
        "fstpl " X87_TEXT_SECOND_DOUBLE
        "\n"
        "1:\n\t" X87_TEXT_ROUTINE_END(X87_TEXT_SECOND_DOUBLE)
        : "=t"(result)
        : [nearest] "m"(nearest), [truncating] "m"(truncating), [format] "i"(format),
          [buffer] "m"(readout.textBuffer), [ground] "m"(groundElevation.value),
          [perUnit] "m"(metresPerElevationUnit), [unit] "m"(readout.sources[1].value),
          [feetScaled] "m"(feetPerMetreScaledDown), [scaleBack] "m"(scaleBack),
          "m"(height), [services] "m"(ImportTable[0].servicePointer),
          [binding] "i"(&groundElevation), [lookup] "i"(offsetof(PanelServices, variableLookup))
        : X87_TEXT_ROUTINE_CLOBBERS);
    return result;
}

}  // namespace corvan
