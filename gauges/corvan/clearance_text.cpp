#include "clearance_text.h"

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

double __stdcall clearanceText(double height) {
    panelServices()->variableLookup(&groundElevation);

    X87Environment callers;
    double groundMetres;
    double clearance;
    X87Integer whole;
    X87Extended kept;
    x87SaveEnvironment(callers);
    asm volatile(
        "fldcw %[nearest]\n\t"
        "fldl %[ground]\n\t"
        "fmuls %[perUnit]\n\t"
        "fstpl %[groundMetres]\n\t"  // one rounding to a double, subnormals included
        "fldl %[height]\n\t"
        "fsubl %[groundMetres]\n\t"
        "fstpl %[clearance]\n\t"  // overflow gives infinity, as in double arithmetic
        "fldl %[unit]\n\t"
        "ftst\n\t"
        "fnstsw %%ax\n\t"
        "fstp %%st(0)\n\t"
        "testb $0x40, %%ah\n\t"  // C3: the selector is zero or NaN, so feet
        "jz 1f\n\t"
        "fldt %[feetScaled]\n\t"
        "fmull %[clearance]\n\t"
        "fldt %[scaleBack]\n\t"
        "fmulp\n\t"
        "fstpl %[clearance]\n"
        "1:"
        : [groundMetres] "=m"(groundMetres), [clearance] "=m"(clearance)
        : [nearest] "m"(x87ControlNearest), [ground] "m"(groundElevation.value),
          [perUnit] "m"(metresPerElevationUnit), [height] "m"(height),
          [unit] "m"(readout.sources[1].value), [feetScaled] "m"(feetPerMetreScaledDown),
          [scaleBack] "m"(scaleBack)
        : "eax", "cc", "st", "st(1)");
    x87TruncateKeeping(clearance, whole, kept);
    x87RestoreEnvironment(callers);
    wsprintfA(readout.textBuffer, "%.5d", lowWord(whole));
    return x87Load(kept);
}

}  // namespace corvan
