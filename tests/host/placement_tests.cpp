// Where a module goes when no base is asked for: its preferred base if the image fits there
// below the host's memory, else the first other base, as Windows loads a library elsewhere.
// Both engines follow the one rule, so a module lands at the same base on each and runs there;
// a base asked for that the host cannot use is refused alike on each. Every module is the
// subject in turn.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/hex.h"
#include "host_fixture.h"
#include "linked_at.h"
#include "machine/layout.h"
#include "text_cases.h"

namespace {

using namespace hosttest;
using gaugehost::hex;

// The module as if linked at `base`, so that the copy runs wherever it goes.
gaugehost::pe::Image linkedAt(const std::string& name, std::uint32_t base) {
    auto image = gaugehost::pe::Image::load(distFile(name));
    EXPECT_TRUE(image) << image.error().message;
    auto rebased =
        gaugehost::pe::Image::parse(pe_test::linkedAt(*image, base), "rebased-" + name + ".gau");
    EXPECT_TRUE(rebased) << rebased.error().message;
    return std::move(*rebased);
}

class Placement : public testing::TestWithParam<GaugeOnEngine> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam().engine); }
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
};

TEST_P(Placement, TakesThePreferredBaseWhereTheImageFitsAndTheFirstOtherWhereNot) {
    constexpr std::uint32_t kFirstOther = 0x1000'0000;
    struct Case {
        std::uint32_t preferred, expected;
    };
    const Case cases[] = {
        {0x6978'0000, 0x6978'0000},  // below the host's memory: kept
        {0x5000'0000, 0x5000'0000},
        {gaugehost::machine::kHostMemoryBase - 0x4000, kFirstOther},  // runs into its records
        {gaugehost::machine::kHostMemoryBase, kFirstOther},
        {0x7E10'0000, kFirstOther},  // in the host heap, past what the runner maps of it
        {gaugehost::machine::kStackBase, kFirstOther},
        {gaugehost::machine::kTrapPageBase, kFirstOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("preferred base " + hex(c.preferred));
        auto module =
            linkedOrNull(loadImageOn(GetParam().engine, linkedAt(gauge.name, c.preferred)));
        ASSERT_TRUE(module);
        EXPECT_EQ(module->base(), c.expected);
        expectFirstCaseShows(gauge, *module);
    }
}

TEST_P(Placement, RefusesAnImageOverTheHostsMemoryWhoseRelocationsAreStripped) {
    auto image = linkedAt(gauge.name, gaugehost::machine::kHostMemoryBase);
    std::vector<std::uint8_t> bytes(image.fileBytes().begin(), image.fileBytes().end());
    bytes.at((bytes[0x3C] | bytes[0x3D] << 8) + 4 + 18) |= 0x01;  // IMAGE_FILE_RELOCS_STRIPPED
    auto unmovable = gaugehost::pe::Image::parse(std::move(bytes), "unmovable.gau");
    ASSERT_TRUE(unmovable) << unmovable.error().message;
    const std::string size = hex(unmovable->optionalHeader().sizeOfImage);
    auto module = loadImageOn(GetParam().engine, std::move(*unmovable));
    ASSERT_FALSE(module);
    EXPECT_EQ(module.error().message,
              "unmovable.gau: an image of " + size +
                  " bytes at its preferred base 0x7e000000 reaches into the host's memory at "
                  "0x7e000000, and it has no base relocations to load it elsewhere");
}

// A base asked for that the host cannot use is refused before any engine maps the image, with
// the same message on each.
TEST_P(Placement, RefusesAnAskedBaseTheHostCannotUseAlikeOnEachEngine) {
    auto image = gaugehost::pe::Image::load(distFile(gauge.name));
    ASSERT_TRUE(image) << image.error().message;
    const std::string file = image->fileName() + ": ";
    const std::string size = hex(image->optionalHeader().sizeOfImage);
    const std::uint32_t overHostMemory = gaugehost::machine::kHostMemoryBase - 0x4000;
    const std::pair<std::uint32_t, std::string> cases[] = {
        {0x2345'0800, file + "load base 0x23450800 is not page aligned"},
        {overHostMemory, file + "image at " + hex(overHostMemory) + " of " + size +
                             " bytes reaches into the host's memory at 0x7e000000"},
    };
    for (const auto& [base, expected] : cases) {
        SCOPED_TRACE("asked base " + hex(base));
        auto module = loadImageOn(GetParam().engine, *image, std::nullopt, base);
        ASSERT_FALSE(module);
        EXPECT_EQ(module.error().message, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, Placement, everyGaugeOnEveryEngineAtItsBase(), gaugeOnEngineName);

// An image of the documented limit, 64 MiB, loads and runs on each native path, four at once:
// the request that carries it has the time it needs on a busy machine.
TEST(LargestImage, LoadsOnEachNativePathFourAtOnce) {
    auto original = gaugehost::pe::Image::load(distFile("tolvane"));
    ASSERT_TRUE(original) << original.error().message;
    std::vector<std::uint8_t> bytes(original->fileBytes().begin(), original->fileBytes().end());
    const std::uint32_t optionalHeader = gaugehost::le32(bytes, 0x3C) + 24;
    gaugehost::putLe32(bytes, optionalHeader + 56, 64u << 20);  // SizeOfImage
    onEachNativeEngine([&](Engine engine) {
        std::vector<std::string> failures(4);
        std::vector<std::thread> loads;
        for (std::size_t i = 0; i < failures.size(); ++i) {
            loads.emplace_back([&, i] {
                auto image = gaugehost::pe::Image::parse(bytes, "largest.gau");
                if (!image) return void(failures[i] = image.error().message);
                auto module = loadImageOn(engine, std::move(*image));
                if (!module) return void(failures[i] = module.error().message);
                if (auto linked = (*module)->link(); !linked) {
                    return void(failures[i] = linked.error().message);
                }
                (*module)->variables()[86] = 12.0;
                auto text = (*module)->callText();
                if (!text) return void(failures[i] = text.error().message);
                if (text->text != "012") failures[i] = "shows " + text->text;
            });
        }
        for (std::thread& load : loads) load.join();
        for (const std::string& failure : failures) EXPECT_EQ(failure, "");
    });
}

}  // namespace
