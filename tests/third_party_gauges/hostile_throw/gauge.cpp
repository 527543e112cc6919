/* A hostile gauge: its text routine throws a C++ exception that nothing of the module catches,
   so the unwinding runs out of the module's frames into its caller's. A host must end the call,
   not let the exception reach its own code. */
#include <stdexcept>

#include "gauge_author.h"

static double __stdcall thrownOut(double value) {
    if (value >= 0) throw std::runtime_error("out of the gauge");
    return value;
}

SIMPLE_GAUGE("hostile_throw", 86, 4, thrownOut);
