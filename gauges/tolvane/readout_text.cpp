#include "readout_text.h"

#include <cstdint>

#include "frame/windows_imports.h"
#include "frame/x87_guard.h"

namespace tolvane {

double __stdcall readoutText(double value) {
    X87Environment callers;
    X87Integer whole;
    X87Extended kept;
    x87SaveEnvironment(callers);
    x87TruncateKeeping(value, whole, kept);
    x87RestoreEnvironment(callers);
    wsprintfA(readout.textBuffer, "%.3d", lowWord(whole));
    return x87Load(kept);
}

}  // namespace tolvane
