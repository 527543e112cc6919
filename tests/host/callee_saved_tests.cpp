// EBX, ESI, EDI and EBP belong to the host's caller: a routine that gives one back changed
// fails its call, naming the register, its value and the routine, on either engine, with every
// other fault of the call; one that saves and restores it passes. Every module is the subject in
// turn.

#include <gtest/gtest.h>

#include "host_fixture.h"

namespace {

using namespace hosttest;
using gaugehost::panel::GaugeRoutine;

enum class Routine { text, update };

struct Clobber {
    std::string name;
    Routine routine;
    std::vector<std::uint8_t> code;  // written over the routine
    std::string message;             // the error's end; empty: the call succeeds
};

const Clobber kClobbers[] = {
    // fldz; xor ebx, ebx; ret 8
    {"textRoutineEbx",
     Routine::text,
     {0xD9, 0xEE, 0x31, 0xDB, 0xC2, 0x08, 0x00},
     "text routine changed EBX to 0x00000000, not keeping the caller's 0xebebebeb"},
    // fldz; inc edi; ret 8
    {"textRoutineEdi",
     Routine::text,
     {0xD9, 0xEE, 0x47, 0xC2, 0x08, 0x00},
     "text routine changed EDI to 0xd1d1d1d2, not keeping the caller's 0xd1d1d1d1"},
    // mov edi, buffer; mov ecx, 1032; mov al, 'x'; rep stosb; fldz; ret 8: a thousand bytes past
    // the buffer, over the host's records, and EDI moved: every fault named, the write first
    {"textRoutineOverrunAndEdi",
     Routine::text,
     {0xBF, 0x20, 0x00, 0x00, 0x7E, 0xB9, 0x08, 0x04, 0x00, 0x00, 0xB0, 0x78, 0xF3, 0xAA, 0xD9,
      0xEE, 0xC2, 0x08, 0x00},
     "text routine wrote outside the host's text buffer, over the guard bytes around it; "
     "changed EDI to 0x7e000428, not keeping the caller's 0xd1d1d1d1"},
    // xor esi, esi; ret
    {"gaugeUpdateEsi",
     Routine::update,
     {0x31, 0xF6, 0xC3},
     "gaugeUpdate changed ESI to 0x00000000, not keeping the caller's 0x51515151"},
    // dec ebp; ret
    {"gaugeUpdateEbp",
     Routine::update,
     {0x4D, 0xC3},
     "gaugeUpdate changed EBP to 0xbbbbbbba, not keeping the caller's 0xbbbbbbbb"},
    // push ebx; xor ebx, ebx; pop ebx; ret: changed and given back
    {"savedAndRestored", Routine::update, {0x53, 0x31, 0xDB, 0x5B, 0xC3}, ""},
};

class CalleeSaved : public testing::TestWithParam<GaugeOnEngine> {
  protected:
    void SetUp() override { SKIP_WITHOUT(GetParam().engine); }
    const catalog::Gauge& gauge = catalog::gauge(GetParam().gauge);
};

TEST_P(CalleeSaved, ARoutineThatChangesOneFailsNamingItsValue) {
    auto reference = loadLinked(gauge.name);
    ASSERT_TRUE(reference);
    const auto& view = reference->recordsAtLoad().gauges.at(0);
    ASSERT_TRUE(view.text);
    const std::uint32_t text = view.elements[*view.text].textCallback;
    const std::uint32_t update = view.routines[static_cast<unsigned>(GaugeRoutine::update)];
    for (const Clobber& clobber : kClobbers) {
        SCOPED_TRACE(clobber.name);
        const bool isText = clobber.routine == Routine::text;
        auto module = loadImageOn(GetParam().engine,
                                  withCodeAt(gauge.name, isText ? text : update, clobber.code));
        ASSERT_TRUE(module) << module.error().message;
        ASSERT_TRUE((*module)->link());
        const auto failure = [&]() -> std::optional<std::string> {
            if (isText) {
                auto call = (*module)->callText();
                if (!call) return call.error().message;
            } else {
                auto call = (*module)->callGaugeRoutine(GaugeRoutine::update);
                if (!call) return call.error().message;
            }
            return std::nullopt;
        }();
        if (clobber.message.empty()) {
            EXPECT_FALSE(failure) << *failure;
        } else {
            ASSERT_TRUE(failure) << "the call succeeded";
            EXPECT_EQ(*failure, "patched-" + gauge.name + ".gau: " + clobber.message);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gauges, CalleeSaved, everyGaugeOnEveryEngineAtItsBase(),
                         gaugeOnEngineName);

}  // namespace
