// What module code writes: nothing into its own image, nothing outside the stack but the
// host's text buffer, and at most 12 bytes there, even for the longest text its gauge can show
// (its folder's expectations.json gives it).

#include <gtest/gtest.h>

#include <optional>

#include "host_fixture.h"
#include "machine/layout.h"

namespace {

using namespace hosttest;
using gaugehost::panel::GaugeRoutine;
namespace machine = gaugehost::machine;

class ModuleWrites : public testing::TestWithParam<Placement> {};

TEST_P(ModuleWrites, GoOnlyToTheStackAndTheTextBuffer) {
    const catalog::Gauge& gauge = catalog::gauge(GetParam().module);
    // A gauge with a nonempty problem fails here rather than being tested.
    ASSERT_EQ(gauge.problem, "");
    // The longest text the gauge can show, where its folder gives it.
    const std::optional<catalog::TextCase> longest =
        gauge.text ? gauge.text->longest : std::nullopt;
    auto module = loadLinked(gauge.name, GetParam().relocated);
    ASSERT_TRUE(module);
    // With the longest case's variables, the text routine writes its longest text, so the 12-byte
    // bound below is checked at the worst case.
    if (longest) module->variables() = longest->variables;
    ASSERT_TRUE(module->machine().watchAllWrites());
    for (auto routine : {GaugeRoutine::query, GaugeRoutine::install, GaugeRoutine::initialize,
                         GaugeRoutine::update, GaugeRoutine::generate, GaugeRoutine::draw,
                         GaugeRoutine::release}) {
        // Every gauge routine is called with argument 1, and all writes, stack writes included,
        // are collected.
        ASSERT_TRUE(module->callGaugeRoutine(routine, 1));
    }
    ASSERT_TRUE(module->callModuleStart());
    ASSERT_TRUE(module->callModuleStop());
    auto text = module->callText({.argument = longest ? longest->argument : std::nullopt});
    ASSERT_TRUE(text) << text.error().message;
    if (longest) {
        EXPECT_EQ(text->text, longest->text);
    }

    const std::uint32_t buffer = module->textBufferAddress();
    std::uint32_t highestBufferByte = 0;
    for (const machine::MemoryWrite& write : module->machine().takeWrites()) {
        // A write counts as on the stack only if all its bytes fall in [kStackBase, kStackTop).
        // For example, 4 bytes at kStackTop−4 pass, but 4 bytes at kStackTop−2 do not.
        const bool onStack = write.address >= machine::kStackBase &&
                             write.address + write.size <= machine::kStackTop;
        const bool inBuffer =
            write.address >= buffer &&
            write.address + write.size <= buffer + gaugehost::contract::kTextBufferCapacity;
        EXPECT_TRUE(onStack || inBuffer) << std::hex << "write of " << write.size << " bytes at 0x"
                                         << write.address << " from 0x" << write.pc;
        // This is checked apart from the stack and buffer test, so a write into the image reports
        // its own message.
        EXPECT_FALSE(write.address >= module->base() &&
                     write.address < module->base() + module->imageSize())
            << "module code wrote into its own image at 0x" << std::hex << write.address;
        // Tracks the offset just past the furthest byte written into the buffer. For example, a
        // 1-byte write at buffer+11 gives 12.
        if (inBuffer)
            highestBufferByte = std::max(highestBufferByte, write.address + write.size - buffer);
    }
    EXPECT_LE(highestBufferByte, 12u) << "at most 12 bytes of text, NUL included";
    // guardsIntact comes from the text call's result and is checked in addition to the recorded
    // writes.
    EXPECT_TRUE(text->guardsIntact);
}

INSTANTIATE_TEST_SUITE_P(Gauges, ModuleWrites, everyPlacement(), placementName);

}  // namespace
