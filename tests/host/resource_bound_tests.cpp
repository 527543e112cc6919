// What a module's code can make the host wait for or hold is bounded: the native runner shares
// its process with that code, which can write frames of its own, call services without end or
// spin. Each attempt ends the call with one line naming the routine and the bound, the host's
// memory stays where it was, and the host goes on.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host_fixture.h"
#include "machine/layout.h"
#include "text_cases.h"

namespace {

using namespace hosttest;
using gaugehost::Cause;
using gaugehost::panel::GaugeRoutine;
using Bytes = std::vector<std::uint8_t>;

// The most memory this process has held so far, in KiB (VmHWM).
std::uint64_t peakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    ADD_FAILURE() << "no VmHWM in /proc/self/status";
    return 0;
}

// pushad; then `count` calls of elementsQuery(0) through the services table, counted down in
// esi; popad; ret.
Bytes serviceCalls(std::uint32_t servicesEntry, std::uint32_t count) {
    return concat({{0x60, 0xBE},
                   le32Bytes(count),
                   {0x6A, 0x00, 0xA1},  // loop: push 0; mov eax, [servicesEntry]
                   le32Bytes(servicesEntry),
                   {0xFF, 0x50, 0x60, 0x4E, 0x75, 0xF3},  // call [eax+0x60]; dec esi; jnz loop
                   {0x61, 0xC3}});
}

// write(1, header, 5) of a callDone frame of `length` bytes, then 1024 writes of the 64 KiB call
// stack as its body: the runner's own channel, written by the module.
Bytes ownFrame(std::uint32_t length) {
    const auto write = [](std::vector<std::uint8_t> setEcx, std::uint32_t size) {
        return concat({{0xB8, 4, 0, 0, 0, 0xBB, 1, 0, 0, 0},  // mov eax, 4; mov ebx, 1
                       setEcx,
                       {0xBA},
                       le32Bytes(size),  // mov edx, size
                       {0xCD, 0x80}});   // int 0x80
    };
    const Bytes body =
        write(concat({{0xB9}, le32Bytes(gaugehost::machine::kStackBase)}), 0x10000);  // 22 bytes
    return concat({{0x60, 0x6A, 0x07, 0x68},  // pushad; push 7 (the kind); push length
                   le32Bytes(length),
                   write({0x89, 0xE1}, 5),  // mov ecx, esp
                   {0xBE},
                   le32Bytes(1024),  // mov esi, 1024
                   body,
                   {0x4E, 0x75, static_cast<std::uint8_t>(-(static_cast<int>(body.size()) + 3))},
                   {0x83, 0xC4, 0x08, 0x61, 0xC3}});  // add esp, 8; popad; ret
}

// A text routine that spins until the time-stamp counter has moved on by `ticks`, then returns
// (ret 8) without a result.
Bytes spin(std::uint32_t ticks) {
    return concat({{0x60, 0x0F, 0x31, 0x89, 0xC1},  // pushad; rdtsc; mov ecx, eax
                   {0x0F, 0x31, 0x29, 0xC8, 0x3D},  // again: rdtsc; sub eax, ecx; cmp eax, ticks
                   le32Bytes(ticks),
                   {0x72, 0xF5, 0x61, 0xC2, 0x08, 0x00}});  // jb again; popad; ret 8
}

void expectOneLineFrom(const std::string& routine, const std::string& gauge,
                       const std::string& message) {
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_TRUE(message.starts_with("patched-" + gauge + ".gau: " + routine + ": ")) << message;
}

class HostileModules : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        reference = loadLinked(gauge.name);
        ASSERT_TRUE(reference);
    }
    std::uint32_t update() const { return reference->recordsAtLoad().gauges.at(0).routines[3]; }
    std::uint32_t textRoutine() const {
        const auto& view = reference->recordsAtLoad().gauges.at(0);
        return view.elements.at(view.text.value()).textCallback;
    }
    // And the host goes on: a fresh load of the shipped module runs.
    void expectAFreshLoadRuns(Engine engine) const {
        auto fresh = loadOn(engine, gauge.name);
        ASSERT_TRUE(fresh);
        expectFirstCaseShows(gauge, *fresh);
    }

    const catalog::Gauge& gauge = catalog::gauge(GetParam());
    std::unique_ptr<EmulatedModule> reference;
};

TEST_P(HostileModules, ServiceCallsPastTheLimitFailTheCallOnEitherEngine) {
    struct Case {
        std::uint32_t calls;
        bool fits;
    };
    for (const Engine engine : kEngines) {
        if (auto reason = unavailable(engine)) {
            std::cout << "skipping the " << engineLabel(engine) << " engine: " << *reason << "\n";
            continue;
        }
        for (const Case& c : {Case{256, true}, Case{257, false}, Case{100000, false}}) {
            SCOPED_TRACE(engineLabel(engine) + " engine, " + std::to_string(c.calls) + " calls");
            auto module = loadImageOn(
                engine, withCodeAt(gauge.name, update(),
                                   serviceCalls(reference->servicesEntryAddress(), c.calls)));
            ASSERT_TRUE(module) << module.error().message;
            ASSERT_TRUE((*module)->link());
            auto result = (*module)->callGaugeRoutine(GaugeRoutine::update);
            if (c.fits) {
                ASSERT_TRUE(result) << result.error().message;
                EXPECT_EQ((*module)->serviceCalls().size(), c.calls);
                continue;
            }
            ASSERT_FALSE(result);
            expectOneLineFrom("gaugeUpdate", gauge.name, result.error().message);
            EXPECT_NE(result.error().message.find("more than 256 panel service calls in one call"),
                      std::string::npos)
                << result.error().message;
        }
        expectAFreshLoadRuns(engine);
    }
}

// From a gauge routine (a call frame's reply) and from the text routine (a text call's compact
// reply), each with its own cap.
TEST_P(HostileModules, AReplyFrameOfItsOwnEndsTheRunnerBeforeItIsHeld) {
    onEachNativeEngine([&](Engine engine) {
        for (const bool text : {false, true}) {
            SCOPED_TRACE(text ? "text routine" : "gaugeUpdate");
            auto module = loadImageOn(
                engine,
                withCodeAt(gauge.name, text ? textRoutine() : update(), ownFrame(0x0400'0001)));
            ASSERT_TRUE(module) << module.error().message;
            ASSERT_TRUE((*module)->link());
            const std::uint64_t before = peakMemoryKiB();
            const auto failure = [&]() -> std::string {
                if (text) {
                    auto call = (*module)->callText();
                    return call ? "" : call.error().message;
                }
                auto call = (*module)->callGaugeRoutine(GaugeRoutine::update);
                return call ? "" : call.error().message;
            }();
            const std::uint64_t grown = peakMemoryKiB() - before;
            ASSERT_FALSE(failure.empty()) << "the call succeeded";
            expectOneLineFrom(text ? "text routine" : "gaugeUpdate", gauge.name, failure);
            EXPECT_NE(failure.find("the runner sent a frame of 67108865 bytes where at most "),
                      std::string::npos)
                << failure;
            EXPECT_LT(grown, 16u << 10) << "KiB more at the peak than before the call";
        }
        expectAFreshLoadRuns(engine);
    });
}

// The runner gathers replies and writes them together; a call that faults in the middle of a
// batch still leaves the calls before it answered as they ran, and those after it failed.
TEST_P(HostileModules, AFaultInTheMiddleOfABatchKeepsTheRepliesBeforeIt) {
    onEachNativeEngine([&](Engine engine) {
        // A text routine that returns its argument, unless the argument is negative: then ud2.
        const Bytes code = {0xF6, 0x44, 0x24, 0x0B, 0x80,  // test byte [esp+11], 0x80
                            0x74, 0x02, 0x0F, 0x0B,        // jz fine; ud2
                            0xDD, 0x44, 0x24, 0x04,        // fine: fld qword [esp+4]
                            0xC2, 0x08, 0x00};             // ret 8
        auto module = loadImageOn(engine, withCodeAt(gauge.name, textRoutine(), code));
        ASSERT_TRUE(module) << module.error().message;
        ASSERT_TRUE((*module)->link());
        std::vector<gaugehost::panel::TextCallInput> batch(6);
        const double arguments[] = {1.5, 2.5, 3.5, -1.0, 4.5, 5.5};
        // Once without the fault, so that the calls are quick enough for their replies to wait
        // for each other.
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].options.argument = 1.0;
        for (const auto& warm : (*module)->callTexts(batch)) ASSERT_TRUE(warm);
        for (std::size_t i = 0; i < batch.size(); ++i) batch[i].options.argument = arguments[i];
        const auto texts = (*module)->callTexts(batch);
        ASSERT_EQ(texts.size(), batch.size());
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_TRUE(texts[i]) << "call " << i << ": " << texts[i].error().message;
            EXPECT_EQ(texts[i]->result, arguments[i]) << "call " << i;
        }
        ASSERT_FALSE(texts[3]);
        expectOneLineFrom("text routine", gauge.name, texts[3].error().message);
        EXPECT_NE(texts[3].error().message.find("illegal instruction at eip"), std::string::npos)
            << texts[3].error().message;
        for (std::size_t i = 4; i < texts.size(); ++i) {
            ASSERT_FALSE(texts[i]);
            EXPECT_NE(texts[i].error().message.find("load the module again"), std::string::npos)
                << texts[i].error().message;
        }
        expectAFreshLoadRuns(engine);
    });
}

// Sixteen calls that each spin a fifth of a second or so (2^29 ticks at 2 to 4 GHz), well
// within any wait for one reply; the batch's budget ends them.
TEST_P(HostileModules, ABatchThatSpinsEndsAtItsTimeBudget) {
    onEachNativeEngine([&](Engine engine) {
        gaugehost::panel::RunnerOptions runner = runnerOptions();
        runner.budget = {.base = std::chrono::milliseconds(1000),
                         .perCall = std::chrono::milliseconds(1)};
        auto module =
            loadImageOn(engine, withCodeAt(gauge.name, textRoutine(), spin(1u << 29)), runner);
        ASSERT_TRUE(module) << module.error().message;
        ASSERT_TRUE((*module)->link());
        const std::vector<gaugehost::panel::TextCallInput> batch(16);
        const auto texts = (*module)->callTexts(batch);
        const auto late = std::ranges::find_if(texts, [](const auto& text) {
            return !text && text.error().cause == Cause::outOfTime;
        });
        ASSERT_NE(late, texts.end()) << "no call ran out of time";
        EXPECT_GT(late - texts.begin(), 0) << "the first call alone overran the budget";
        const std::string& message = late->error().message;
        expectOneLineFrom("text routine", gauge.name, message);
        EXPECT_NE(message.find(" within the time budget of "), std::string::npos) << message;
        EXPECT_NE(message.find("(1000 ms and 1 ms a call)"), std::string::npos) << message;
        expectAFreshLoadRuns(engine);
    });
}

// The image with the section that holds `address` made writable too: code that may rewrite
// itself, as a module's own section flags may ask.
gaugehost::pe::Image withWritableCodeAt(const gaugehost::pe::Image& image, std::uint32_t address) {
    std::vector<std::uint8_t> bytes(image.fileBytes().begin(), image.fileBytes().end());
    const std::uint32_t header = gaugehost::le32(bytes, 0x3C);
    const std::uint32_t sections = header + 24 + gaugehost::le16(bytes, header + 20);
    const std::uint32_t rva = address - image.optionalHeader().imageBase;
    for (std::uint32_t i = 0; i < gaugehost::le16(bytes, header + 6); ++i) {
        const std::uint32_t section = sections + 40 * i;
        const std::uint32_t start = gaugehost::le32(bytes, section + 12);
        if (rva >= start && rva - start < gaugehost::le32(bytes, section + 8)) {
            gaugehost::putLe32(bytes, section + 36,
                               gaugehost::le32(bytes, section + 36) | 0x8000'0000);  // write
        }
    }
    auto patched = gaugehost::pe::Image::parse(std::move(bytes), image.fileName());
    EXPECT_TRUE(patched) << patched.error().message;
    return std::move(*patched);
}

// A text routine that rewrites an instruction of its own 15,000 times a call, each rewrite then
// run: the emulator translates it anew each time (some 22 MB a call), and its translations must
// not pile up towards its gigabyte buffer: the emulator is renewed past 64 MiB of growth.
TEST_P(HostileModules, CodeThatRewritesItselfKeepsTheEmulatorsTranslationsBounded) {
    // call next; next: pop edx; mov ecx, 15000;
    // again: mov [edx + 10], cl (the immediate below); mov eax, 0; dec ecx; jnz again;
    // fldz; ret 8
    const Bytes code{0xE8, 0x00, 0x00, 0x00, 0x00, 0x5A, 0xB9, 0x98, 0x3A, 0x00, 0x00, 0x88, 0x4A,
                     0x0A, 0xB8, 0x00, 0x00, 0x00, 0x00, 0x49, 0x75, 0xF5, 0xD9, 0xEE, 0xC2, 0x08,
                     0x00};
    auto module = loadImageOn(Engine::emulated,
                              withWritableCodeAt(withCodeAt(gauge.name, textRoutine(), code),
                                                 textRoutine()));
    ASSERT_TRUE(module) << module.error().message;
    ASSERT_TRUE((*module)->link());
    const std::uint64_t before = peakMemoryKiB();
    for (int call = 0; call < 20; ++call) {
        auto text = (*module)->callText();
        ASSERT_TRUE(text) << text.error().message;
    }
    EXPECT_LT(peakMemoryKiB() - before, 160u << 10) << "KiB more at the peak than before";
}

INSTANTIATE_TEST_SUITE_P(Gauges, HostileModules, testing::ValuesIn(catalog::gaugeNames()),
                         catalog::gaugeTestName);

}  // namespace
