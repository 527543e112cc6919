// Loading, linking, the entry routine and the module start and stop routines.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::panel::EntryReason;

class Lifecycle : public testing::TestWithParam<Placement> {
  protected:
    std::unique_ptr<GaugeModule> module = loadLinked(GetParam().module, GetParam().relocated);

    std::vector<std::uint8_t> imageBytes() {
        auto bytes = module->machine().read(module->base(), module->imageSize());
        EXPECT_TRUE(bytes) << bytes.error().message;
        return bytes.value_or(std::vector<std::uint8_t>{});
    }
};

TEST_P(Lifecycle, EntryRoutineAcceptsEveryNotificationWhateverItsArguments) {
    ASSERT_TRUE(module);
    for (std::uint32_t reason : {EntryReason::processAttach, EntryReason::processDetach,
                                 EntryReason::threadAttach, EntryReason::threadDetach}) {
        for (auto [instance, reserved] : {std::pair{module->base(), 0u}, std::pair{0u, 1u},
                                          std::pair{0xFFFFFFFFu, 0xFFFFFFFFu}}) {
            auto result = module->callEntry(reason, instance, reserved);
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result->eax, 1u) << "reason " << reason;
            EXPECT_EQ(result->fpuDepth, 0);
        }
    }
    EXPECT_TRUE(module->serviceCalls().empty());
}

TEST_P(Lifecycle, StartAndStopCallNothingAndChangeNoRecord) {
    ASSERT_TRUE(module);
    const auto before = imageBytes();
    ASSERT_TRUE(module->machine().watchAllWrites());
    for (auto call : {&GaugeModule::callModuleStart, &GaugeModule::callModuleStop,
                      &GaugeModule::callModuleStart}) {
        auto result = ((*module).*call)();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->fpuDepth, 0);
    }
    EXPECT_TRUE(module->machine().takeWrites().empty());
    EXPECT_TRUE(module->serviceCalls().empty());
    EXPECT_EQ(imageBytes(), before);
}

TEST_P(Lifecycle, LinkStoresTheServicesTableIntoTheImportTableEntry) {
    ASSERT_TRUE(module);
    const RecordAddresses at = recordAddresses(*module);
    EXPECT_EQ(word(*module, at.importTable), 0x0Fu);
    ASSERT_EQ(module->servicesTables().size(), 1u);
    EXPECT_EQ(word(*module, at.importTable + 4), module->servicesTables()[0]);
    EXPECT_EQ(word(*module, at.importTable + 8), 0u);
    EXPECT_EQ(word(*module, at.importTable + 12), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modules, Lifecycle,
                         testing::Values(Placement{"tolvane", false}, Placement{"corvan", false},
                                         Placement{"tolvane", true}, Placement{"corvan", true}),
                         placementName);

TEST(SideBySide, TwoModulesLoadedTogetherKeepToThemselves) {
    auto tolvane = loadLinked("tolvane");
    auto corvan = loadLinked("corvan");
    ASSERT_TRUE(tolvane && corvan);
    tolvane->variables()[86] = 42.0;
    corvan->variables()[73] = 150.0;
    corvan->variables()[2] = 12800.0;
    auto readout = tolvane->callText();
    auto clearance = corvan->callText();
    ASSERT_TRUE(readout) << readout.error().message;
    ASSERT_TRUE(clearance) << clearance.error().message;
    EXPECT_EQ(readout->text, "042");
    EXPECT_EQ(clearance->text, "00328");
    EXPECT_TRUE(tolvane->serviceCalls().empty());
    EXPECT_EQ(corvan->serviceCalls().size(), 1u);
}

}  // namespace
