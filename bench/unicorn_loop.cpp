/*
 * Runs a module's first gauge text routine inside the Unicorn emulator, in this process. `load`
 * places the image at its first candidate base and maps its pages, a heap, a stack, a trap page
 * filled with 0xCC and a driver page. It points every wsprintfA import slot and every services
 * table slot at a trap stub and writes the variables into the element's bindings. A code hook over
 * the trap page, `State::onStub`, serves each stub and then returns to the caller itself. `call`
 * runs the routine once up to `kReturnSentinel` and reads the text back, while `calls` runs the
 * driver for a batch. `State` keeps the engine and any failure a stub records, for `call` and
 * `calls` to report.
 */
#include "unicorn_loop.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <vector>

#include "contract/access.h"
#include "contract/host_memory.h"
#include "contract/registers.h"
#include "contract/wsprintf.h"
#include "machine/call.h"
#include "machine/layout.h"
#include "panel/placed_image.h"
#include "pe/image.h"
#include "records/module_records.h"
#include "records/record_layout.h"

namespace bench {

namespace {

using namespace gaugehost;
using namespace gaugehost::machine;
using namespace gaugehost::contract;

// The trap page's stubs, 16 bytes apart: the return address, wsprintfA, then one per services
// table slot.
constexpr std::uint32_t kWsprintfStub = kTrapPageBase + kTrapStubSize;
// Slot 0 sits two stubs past the page base, after the return address and wsprintfA; slot 3 is at
// base + 5 * stub size. `onStub` reverses this to recover the slot.
constexpr std::uint32_t serviceStub(std::uint32_t slot) {
    return kTrapPageBase + (2 + slot) * kTrapStubSize;
}

// The loop's own driver, on a page nothing else uses: it calls the routine ESI times, as a
// stdcall caller does, dropping each result, and ends at kDriverEnd. A batch of calls is then one
// start of the emulator, whose end drops the translation at the address it ends at: a call of
// its own each would drop and translate it again every call.
constexpr std::uint32_t kDriverPage = kDescriptorTableBase - kPageSize;

// The code is 22 bytes. When the jnz displacement is computed, `loop` is 0 and the size is 21, so
// 0 - 22 wraps to the byte 0xEA, a jump back to the first push. The pushes are never popped here,
// because the stdcall routine removes its own 8 bytes. The loop relies on the routine preserving
// ESI, which stdcall treats as callee-saved.
std::vector<std::uint8_t> driverCode(std::uint32_t routine, std::uint64_t argument) {
    std::vector<std::uint8_t> code;
    const auto word = [&](std::uint32_t value) {
        for (int i = 0; i < 4; ++i) code.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::size_t loop = code.size();
    code.push_back(0x68);  // push the argument's high word
    word(static_cast<std::uint32_t>(argument >> 32));
    code.push_back(0x68);  // push its low word
    word(static_cast<std::uint32_t>(argument));
    code.push_back(0xB8);  // mov eax, routine
    word(routine);
    code.insert(code.end(), {0xFF, 0xD0});  // call eax
    // This pops the routine's x87 result, so millions of calls do not fill the eight-register FPU
    // stack.
    code.insert(code.end(), {0xDD, 0xD8});  // fstp st(0)
    code.push_back(0x4E);                   // dec esi
    code.push_back(0x75);                   // jnz loop
    code.push_back(static_cast<std::uint8_t>(loop - (code.size() + 1)));
    return code;
}

// Each allowed Access flag maps to its Unicorn protection bit; no flags give 0.
std::uint32_t permissions(Access access) {
    return (allows(access, Access::read) ? UC_PROT_READ : 0) |
           (allows(access, Access::write) ? UC_PROT_WRITE : 0) |
           (allows(access, Access::execute) ? UC_PROT_EXEC : 0);
}

std::uint32_t readWord(uc_engine* uc, std::uint32_t address) {
    std::uint32_t word = 0;
    uc_mem_read(uc, address, &word, 4);
    return word;
}

void writeWord(uc_engine* uc, std::uint32_t address, std::uint32_t word) {
    uc_mem_write(uc, address, &word, 4);
}

}  // namespace

// `State` is handed to the code hook as its user pointer, so it lives behind `state_` and keeps
// one address for the engine's whole life.
struct UnicornLoop::State {
    uc_engine* uc = nullptr;
    std::uint32_t routine = 0;
    // `call` writes these three words at the entry stack, so the routine's ret lands on
    // `kReturnSentinel`.
    std::array<std::uint32_t, 3> frame{};  // the return address and the argument's two words
    std::uint32_t driverEnd = 0;
    // Variable id mapped to the bits of its double value.
    std::map<std::uint32_t, std::uint64_t> variables;
    std::string failure;  // what a stub could not serve

    ~State() {
        if (uc != nullptr) uc_close(uc);
    }

    // The stack follows cdecl: the return address is at esp, the buffer at esp+4, the format at
    // esp+8 and the first variadic word at esp+12. The format is read in 64-byte chunks until a
    // NUL appears or it reaches `kWsprintfBufferSize`. The count goes in EAX, and `onStub` pops
    // only the return address, because the caller removes the arguments.
    std::uint32_t wsprintfA(std::uint32_t esp) {
        const std::uint32_t buffer = readWord(uc, esp + 4);
        std::string format;
        std::array<char, 64> chunk{};
        for (std::uint32_t at = readWord(uc, esp + 8);
             format.size() < contract::kWsprintfBufferSize; at += chunk.size()) {
            uc_mem_read(uc, at, chunk.data(), chunk.size());
            const auto nul = std::ranges::find(chunk, '\0');
            format.append(chunk.begin(), nul);
            if (nul != chunk.end()) break;
        }
        // Each fetch returns the word at `next` and then advances it: esp+12 first, then esp+16,
        // and so on.
        std::uint32_t next = esp + 12;
        auto text = contract::formatWsprintfA(
            format, [&]() -> Result<std::uint32_t> { return readWord(uc, (next += 4) - 4); },
            [&](std::uint32_t address, std::size_t maxLength) -> Result<std::string> {
                // A full `maxLength` is read, then cut at the first NUL.
                std::string read(maxLength, '\0');
                uc_mem_read(uc, address, read.data(), read.size());
                return read.substr(0, read.find('\0'));
            });
        if (!text) {
            failure = text.error().message;
            return 0;
        }
        uc_mem_write(uc, buffer, text->c_str(), text->size() + 1);
        return static_cast<std::uint32_t>(text->size());
    }

    // The service's effect, the argument bytes it removes.
    std::uint32_t service(std::uint32_t slot, std::uint32_t esp) {
        // A slot with no service records a failure, which makes `onStub` stop the emulation.
        const auto served = contract::serviceAt(slot);
        if (!served) {
            failure = "panel service slot " + std::to_string(slot) + " called";
            return 0;
        }
        // Only writeVariable changes memory here. It copies the bound variable's bits into the
        // binding, or 0 if the id was not given; every other service just returns.
        if (served->effect == contract::ServiceEffect::writeVariable) {
            const std::uint32_t binding = readWord(uc, esp + 4);
            const auto found =
                variables.find(readWord(uc, binding + records::layout::kBindingVarId));
            const std::uint64_t bits = found != variables.end() ? found->second : 0;
            uc_mem_write(uc, binding + records::layout::kBindingValue, &bits, 8);
        }
        // This is the stdcall cleanup the callee owes: for example, a two-argument service removes
        // 8 bytes.
        return 4 * served->argumentCount;
    }

    static void onStub(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
        auto& state = *static_cast<State*>(user);
        // The sentinel is the return address of `call`; it is left to `uc_emu_start`'s end address
        // rather than served.
        if (address == kReturnSentinel) return;
        std::uint32_t esp = 0;
        uc_reg_read(uc, UC_X86_REG_ESP, &esp);
        std::uint32_t eax = 0;
        std::uint32_t popped = 0;
        if (address == kWsprintfStub) {
            eax = state.wsprintfA(esp);
        } else {
            popped = state.service(
                static_cast<std::uint32_t>(address - serviceStub(0)) / kTrapStubSize, esp);
        }
        if (!state.failure.empty()) {
            uc_emu_stop(uc);
            return;
        }
        // This emulates the callee's ret. It reads the return address, drops it plus the argument
        // bytes, sets EAX and jumps. A one-argument service, for example, raises ESP by 8.
        const std::uint32_t eip = readWord(uc, esp);
        esp += 4 + popped;
        uc_reg_write(uc, UC_X86_REG_EAX, &eax);
        uc_reg_write(uc, UC_X86_REG_ESP, &esp);
        uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    }
};

UnicornLoop::UnicornLoop() : state_(std::make_unique<State>()) {}
// The destructor is defined here, where `State` is complete, so the unique_ptr can delete it.
UnicornLoop::~UnicornLoop() = default;

Result<std::unique_ptr<UnicornLoop>> UnicornLoop::load(const std::filesystem::path& path,
                                                       const catalog::Variables& variables) {
    auto image = pe::Image::load(path);
    if (!image) return passOn(image);
    // With no runner to ask, the image is placed at the first candidate base.
    auto bases = panel::candidateBases(*image);
    if (!bases) return passOn(bases);
    auto placed = panel::placeImage(*image, bases->front());
    if (!placed) return passOn(placed);
    auto records = records::readModuleRecords(placed->reader(), placed->linkage, placed->bounds);
    if (!records) return passOn(records);
    if (records->gauges.empty() || !records->gauges.front().text) {
        return fail(path.filename().string() + ": its first gauge has no text element");
    }
    const records::GaugeView& gauge = records->gauges.front();
    const records::ElementView& element = gauge.elements[*gauge.text];

    std::unique_ptr<UnicornLoop> loop(new UnicornLoop());
    State& state = *loop->state_;
    for (const auto& [id, value] : variables)
        state.variables[id] = std::bit_cast<std::uint64_t>(value);
    // If this or a later step fails, the loop's destruction runs `~State`, which closes any engine
    // that was opened.
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &state.uc) != UC_ERR_OK) return fail("uc_open failed");
    uc_engine* uc = state.uc;
    for (const panel::PageRun& run : placed->pages) {
        if (uc_mem_map(uc, run.address, run.size, permissions(run.access)) != UC_ERR_OK) {
            return fail("cannot map the image");
        }
    }
    if (uc_mem_map(uc, kHeapBase, 64 * 1024, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK ||
        uc_mem_map(uc, kStackBase, kStackSize, UC_PROT_READ | UC_PROT_WRITE) != UC_ERR_OK ||
        uc_mem_map(uc, kTrapPageBase, kPageSize, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK) {
        return fail("cannot map the host's memory");
    }
    uc_mem_write(uc, placed->base, placed->bytes.data(), placed->bytes.size());
    // Every stub address holds code the hook covers; stubs are 16 bytes apart within this one
    // page.
    const std::vector<std::uint8_t> breakpoints(kPageSize, 0xCC);
    uc_mem_write(uc, kTrapPageBase, breakpoints.data(), breakpoints.size());
    for (const std::uint32_t slot : placed->slotsOf(gaugehost::contract::HostFunction::wsprintfA))
        writeWord(uc, slot, kWsprintfStub);
    for (std::uint32_t slot = 0; slot < contract::kServiceTableSlots; ++slot) {
        writeWord(uc, contract::kFirstServicesTable + 4 * slot, serviceStub(slot));
    }
    // The module's services entry now points to the table whose slots are the stub addresses
    // written just above.
    writeWord(uc, placed->servicesEntry, contract::kFirstServicesTable);
    // The routine writes its text where `text()` later reads it.
    writeWord(uc, element.address + records::layout::kTextBufferField,
              contract::kTextBufferAddress);
    // Bindings with varId 0 are skipped. The others get the given value's bits, or 0 if the
    // variable was not given.
    for (const records::VarBindingView& source : element.sources) {
        const auto found = state.variables.find(source.varId);
        const std::uint64_t bits = found != state.variables.end() ? found->second : 0;
        if (source.varId != 0)
            uc_mem_write(uc, source.address + records::layout::kBindingValue, &bits, 8);
    }
    const std::uint16_t control = kDefaultFpuControlWord;
    uc_reg_write(uc, UC_X86_REG_FPCW, &control);
    uc_hook hook = 0;
    // The hook covers the whole trap page, so every stub and the sentinel pass through `onStub`.
    if (uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&State::onStub), &state,
                    kTrapPageBase, kTrapPageBase + kPageSize - 1) != UC_ERR_OK) {
        return fail("cannot hook the stubs");
    }
    state.routine = element.textCallback;
    // `at(0)` throws if the element has no sources. The argument is baked into both the frame and
    // the driver code here, at load time.
    const auto found = state.variables.find(element.sources.at(0).varId);
    const std::uint64_t argument = found != state.variables.end() ? found->second : 0;
    state.frame = {kReturnSentinel, static_cast<std::uint32_t>(argument),
                   static_cast<std::uint32_t>(argument >> 32)};
    const std::vector<std::uint8_t> driver = driverCode(state.routine, argument);
    if (uc_mem_map(uc, kDriverPage, kPageSize, UC_PROT_READ | UC_PROT_EXEC) != UC_ERR_OK ||
        uc_mem_write(uc, kDriverPage, driver.data(), driver.size()) != UC_ERR_OK) {
        return fail("cannot map the driver");
    }
    // This is the address just past the jnz, reached only when ESI counts down to zero; emulation
    // stops there.
    state.driverEnd = kDriverPage + static_cast<std::uint32_t>(driver.size());
    return loop;
}

Result<std::string> UnicornLoop::call() {
    State& state = *state_;
    constexpr std::uint32_t esp = espAtEntry(2);
    // 0xFFFF tags all eight x87 registers empty, so each run starts with a clean FPU stack
    // whatever the previous one left.
    constexpr std::uint32_t emptyTags = 0xFFFF;
    uc_mem_write(state.uc, esp, state.frame.data(), sizeof state.frame);
    uc_reg_write(state.uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(state.uc, UC_X86_REG_FPTAG, &emptyTags);
    // The routine's ret to `kReturnSentinel` is the end address, so the run stops there after a
    // single call.
    const uc_err error = uc_emu_start(state.uc, state.routine, kReturnSentinel, 0, 0);
    if (!state.failure.empty()) return fail(state.failure);
    if (error != UC_ERR_OK) return fail(std::string("emulation failed: ") + uc_strerror(error));
    return text();
}

Result<std::uint64_t> UnicornLoop::calls(std::uint32_t count) {
    State& state = *state_;
    // Unlike `call`, no frame is written here, because the driver pushes the argument itself and
    // its call pushes the return address.
    constexpr std::uint32_t esp = espAtEntry(0);
    constexpr std::uint32_t emptyTags = 0xFFFF;
    uc_reg_write(state.uc, UC_X86_REG_ESP, &esp);
    uc_reg_write(state.uc, UC_X86_REG_ESI, &count);
    uc_reg_write(state.uc, UC_X86_REG_FPTAG, &emptyTags);
    const uc_err error = uc_emu_start(state.uc, kDriverPage, state.driverEnd, 0, 0);
    if (!state.failure.empty()) return fail(state.failure);
    if (error != UC_ERR_OK) return fail(std::string("emulation failed: ") + uc_strerror(error));
    // The count itself is returned, not text; `text()` reads what the last call wrote.
    return count;
}

std::string UnicornLoop::text() const {
    const State& state = *state_;
    std::array<char, contract::kTextBufferCapacity> text{};
    uc_mem_read(state.uc, contract::kTextBufferAddress, text.data(), text.size());
    // The whole buffer capacity is read; the text ends at the first NUL, or at full capacity if
    // there is none.
    return std::string(text.data(), strnlen(text.data(), text.size()));
}

}  // namespace bench
