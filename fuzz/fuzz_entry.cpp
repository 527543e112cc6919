// libFuzzer's entry point for one harness, chosen by GAUGEHOST_FUZZ_HARNESS at compile time. An
// input that breaks an invariant aborts, so libFuzzer keeps it like any crash.

#include <cstdio>
#include <cstdlib>

#include "harnesses.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto violations = gaugehost::fuzz::GAUGEHOST_FUZZ_HARNESS(std::span(data, size));
    if (violations.empty()) return 0;
    for (const std::string& violation : violations) {
        std::fprintf(stderr, "invariant broken: %s\n", violation.c_str());
    }
    std::abort();
}
