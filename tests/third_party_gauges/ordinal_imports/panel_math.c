/* A library a gauge author ships beside the gauge: two routines exported by ordinal alone, as
   some vendors' DLLs export them, and one by name. */
#include <stdint.h>

__declspec(dllexport) int32_t __stdcall scaledKnots(double value) {
    return (int32_t)(value * 10.0);
}

__declspec(dllexport) int32_t __stdcall offsetKnots(int32_t tenths) {
    return tenths + 5;
}

__declspec(dllexport) const char* panelMathVersion(void) {
    return "PM";
}
