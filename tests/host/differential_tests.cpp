// Each gauge's text routine against its folder's reference model on many random inputs, on
// both engines: text, result bits, guard bytes, and the caller's x87 state after the call. The
// inputs go in batches, which the native engine answers in one exchange each.

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "random_inputs.h"

namespace {

using namespace hosttest;

constexpr std::size_t kBatch = 10000;

// A hundred thousand inputs at the preferred base; a tenth of that relocated.
std::size_t inputsFor(const GaugeOnEngine& placement) {
    return placement.relocated ? 10000 : 100000;
}

class Differential : public testing::TestWithParam<GaugeOnEngine> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam().engine); }
};

TEST_P(Differential, TextAgreesWithTheReferenceModel) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
    REQUIRE_EXPECTATION(gauge, differential);
    REQUIRE_REFERENCE_MODEL(gauge);
    const catalog::ReferenceModel model = gauge.referenceModel();
    auto module = loadOn(GetParam().engine, gauge.name, GetParam().relocated);
    ASSERT_TRUE(module);
    const auto inputs = randomInputs(*gauge.differential, gauge.differential->seed,
                                     inputsFor(GetParam()), [](std::size_t) { return 0x027F; });
    int mismatches = 0;
    for (std::size_t first = 0; first < inputs.size() && mismatches < 10; first += kBatch) {
        const std::span batch(inputs.data() + first, std::min(kBatch, inputs.size() - first));
        auto calls = module->callTexts(batch);
        for (std::size_t i = 0; i < calls.size() && mismatches < 10; ++i) {
            ASSERT_TRUE(calls[i]) << calls[i].error().message;
            const catalog::ExpectedText expected =
                model(batch[i].variables, *batch[i].options.argument);
            if (!agrees(gauge, batch[i], *calls[i], expected)) {
                ++mismatches;
                ADD_FAILURE() << describe(batch[i]) << ": text '" << calls[i]->text << "' result "
                              << valueAndBits(calls[i]->result) << ", expected '" << expected.text
                              << "' " << valueAndBits(expected.result);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, Differential, everyGaugeOnEveryEngine(), gaugeOnEngineName);

}  // namespace
