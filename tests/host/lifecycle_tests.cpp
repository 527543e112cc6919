// Loading, linking, the entry routine and the module start and stop routines, of every module.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::panel::EntryReason;

// Each test gets a freshly loaded and linked module at the placement's base. The member is null
// when loading or linking failed, so every test asserts on it before using it.
class Lifecycle : public testing::TestWithParam<Placement> {
  protected:
    std::unique_ptr<EmulatedModule> module = loadLinked(GetParam().module, GetParam().relocated);

    // Reads the whole mapped image, from base() for imageSize() bytes. If the read fails, it adds
    // a non-fatal failure and returns an empty vector.
    std::vector<std::uint8_t> imageBytes() {
        auto bytes = module->machine().read(module->base(), module->imageSize());
        EXPECT_TRUE(bytes) << bytes.error().message;
        return bytes.value_or(std::vector<std::uint8_t>{});
    }
};

// Four notifications, each with three argument pairs, make twelve calls. Every call must return 1
// in eax and leave the FPU stack depth at 0.
TEST_P(Lifecycle, EntryRoutineAcceptsEveryNotificationWhateverItsArguments) {
    ASSERT_TRUE(module);
    for (std::uint32_t reason : {EntryReason::processAttach, EntryReason::processDetach,
                                 EntryReason::threadAttach, EntryReason::threadDetach}) {
        // The pairs are the module's real base with reserved 0, a zero instance with reserved 1,
        // and all bits set in both.
        for (auto [instance, reserved] : {std::pair{module->base(), 0u}, std::pair{0u, 1u},
                                          std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
            auto result = module->callEntry(reason, instance, reserved);
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->eax, 1u) << "reason " << reason;
            EXPECT_EQ(result->fpuDepth, 0);
        }
    }
    // No service call may be recorded across all twelve entry calls.
    EXPECT_TRUE(module->serviceCalls().empty());
}

TEST_P(Lifecycle, StartAndStopCallNothingAndChangeNoRecord) {
    ASSERT_TRUE(module);
    const auto before = imageBytes();
    // Watching starts only after the snapshot is taken, so reading the image is not counted as a
    // write.
    ASSERT_TRUE(module->machine().watchAllWrites());
    // Start runs a second time after stop, so a restart is covered as well.
    for (auto call : {&EmulatedModule::callModuleStart, &EmulatedModule::callModuleStop,
                      &EmulatedModule::callModuleStart}) {
        auto result = ((*module).*call)();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->fpuDepth, 0);
    }
    // An empty list means no write was recorded during the three calls. The byte comparison below
    // checks the image by content.
    EXPECT_TRUE(module->machine().takeWrites().empty());
    EXPECT_TRUE(module->serviceCalls().empty());
    EXPECT_EQ(imageBytes(), before);
}

// After linking, the four import table words must be 0x0F, the address of the one services table,
// 0 and 0.
TEST_P(Lifecycle, LinkStoresTheServicesTableIntoTheImportTableEntry) {
    ASSERT_TRUE(module);
    const RecordAddresses at = recordAddresses(*module);
    EXPECT_EQ(word(*module, at.importTable), 0x0Fu);
    ASSERT_EQ(module->servicesTables().size(), 1u);
    EXPECT_EQ(word(*module, at.importTable + 4), module->servicesTables()[0]);
    EXPECT_EQ(word(*module, at.importTable + 8), 0u);
    EXPECT_EQ(word(*module, at.importTable + 12), 0u);
}

// Each module appears twice, once at its preferred base and once at kOtherBase.
INSTANTIATE_TEST_SUITE_P(Gauges, Lifecycle, everyPlacement(), placementName);

// Every module loaded at once, each shown its first text case: none sees another's variables or
// service calls.
TEST(SideBySide, ModulesLoadedTogetherKeepToThemselves) {
    // All modules are loaded before any variables are set, so they coexist in one process.
    // modules[i] matches gauges()[i] because both are filled in the same order.
    std::vector<std::unique_ptr<EmulatedModule>> modules;
    for (const catalog::Gauge& gauge : catalog::gauges()) {
        modules.push_back(loadLinked(gauge.name));
        ASSERT_TRUE(modules.back()) << gauge.name;
    }
    std::size_t shown = 0;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const catalog::Gauge& gauge = catalog::gauges()[i];
        if (!gauge.text || gauge.text->cases.empty()) continue;
        const catalog::TextCase& first = gauge.text->cases.front();
        modules[i]->variables() = first.variables;
        ++shown;
    }
    // With fewer than two modules showing text, there is nothing for one to leak into another.
    if (shown < 2) GTEST_SKIP() << "fewer than two gauges define text cases";
    // Every module's variables are set before any text call. A module that read another's
    // variables would then show the wrong text.
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const catalog::Gauge& gauge = catalog::gauges()[i];
        if (!gauge.text || gauge.text->cases.empty()) continue;
        SCOPED_TRACE(gauge.name);
        const catalog::TextCase& first = gauge.text->cases.front();
        auto text = modules[i]->callText({.argument = first.argument});
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(text->text, first.text);
    }
    for (std::size_t i = 0; i < modules.size(); ++i) {
        const catalog::Gauge& gauge = catalog::gauges()[i];
        if (!gauge.text || gauge.text->cases.empty()) continue;
        // Each module's recorded service calls must number exactly what its gauge expects. Calls
        // made by another module's text would raise the count.
        EXPECT_EQ(modules[i]->serviceCalls().size(), gauge.text->services.size()) << gauge.name;
    }
}

}  // namespace
