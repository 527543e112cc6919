/*
 * Starts a confined loop program and readies one text call for it to repeat. `start` loads the PE
 * image and sends the place request, so the program picks a base from the candidates. It then
 * places the image at that base and sends it with the load request. Next it reads the module
 * records for the first gauge's text element and builds, from the variables, a text setup frame
 * and the call's fields. `run` prepends that stored setup frame to a loop request carrying the
 * count and the services entry. `start` must succeed before `run`, since `run` uses the process
 * and the frames it left.
 */
#include "text_loop.h"

#include <bit>

#include "common/little_endian.h"
#include "loop_protocol.h"
#include "native/native_module.h"
#include "panel/placed_image.h"
#include "pe/image.h"
#include "records/module_records.h"

namespace bench {

namespace {

using namespace gaugehost;
using contract::MessageKind;

// Room for a loop of millions of calls under QEMU on a busy machine.
constexpr std::chrono::seconds kLoopBudget{120};

}  // namespace

Result<std::unique_ptr<TextLoop>> TextLoop::start(const std::filesystem::path& module,
                                                  const catalog::Variables& variables,
                                                  panel::Engine engine, LoopCalls calls) {
    auto image = pe::Image::load(module);
    if (!image) return passOn(image);
    auto size = panel::footprint(*image);
    if (!size) return passOn(size);
    auto bases = panel::candidateBases(*image, *size);
    if (!bases) return passOn(bases);
    std::unique_ptr<TextLoop> loop(new TextLoop());
    panel::RunnerOptions options;
    // `plain` starts the text loop program; any other value starts the checked loop program.
    options.runner = calls == LoopCalls::plain ? GAUGE_TEXT_LOOP_PATH : GAUGE_CHECKED_LOOP_PATH;
    options.confiner = GAUGE_CONFINE_PATH;
    // There is only a base budget and no per-call allowance, so a whole loop of `count` calls has
    // to finish inside 120 seconds.
    options.budget = {.base = kLoopBudget, .perCall = {}};
    auto launch = native::runnerLaunch(options, engine);
    if (!launch) return passOn(launch);
    auto process = native::RunnerProcess::start(*launch, options.budget);
    if (!process) return passOn(process);
    loop->process_ = std::move(*process);

    // The program chooses one of the candidate bases. The image is then placed at that address on
    // this side before the load request goes out.
    auto base = loop->process_->ask<std::uint32_t>(
        contract::frame(MessageKind::place,
                        contract::encode(contract::PlaceRequest{*size, *bases})),
        MessageKind::placed, contract::decodePlaced);
    if (!base) return passOn(base);
    auto placed = panel::placeImage(*image, *base);
    if (!placed) return passOn(placed);
    auto loaded = loop->process_->ask<bool>(
        contract::frame(MessageKind::load, contract::encode(native::loadRequest(*placed))),
        MessageKind::loaded, contract::decodeLoaded);
    if (!loaded) return passOn(loaded);

    // The first gauge's text call, with the variables as the host would give them.
    auto records = records::readModuleRecords(placed->reader(), placed->linkage, placed->bounds);
    if (!records) return passOn(records);
    if (records->gauges.empty() || !records->gauges.front().text) {
        return fail(module.filename().string() + ": its first gauge has no text element");
    }
    const records::GaugeView& gauge = records->gauges.front();
    const records::ElementView& element = gauge.elements[*gauge.text];
    contract::TextSetup setup;
    std::vector<contract::VariableBits> values;
    for (const auto& [id, value] : variables) {
        setup.variableIds.push_back(id);
        values.push_back({id, std::bit_cast<std::uint64_t>(value)});
    }
    // `at(0)` throws if the text element has no sources. A source variable missing from
    // `variables` gives the argument the bits of 0.0.
    const auto argument = variables.find(element.sources.at(0).varId);
    const contract::TextCallSpec call{.routine = element.textCallback,
                                      .element = element.address,
                                      .argument = std::bit_cast<std::uint64_t>(
                                          argument != variables.end() ? argument->second : 0.0)};
    contract::appendFrame(loop->setup_, MessageKind::textSetup, contract::encode(setup));
    contract::appendTextCall(loop->call_, call, values);
    // What remains is the bare field block that `run` writes after its count and services entry
    // words.
    loop->call_.erase(loop->call_.begin(), loop->call_.begin() + 5);  // its length and kind
    loop->servicesEntry_ = placed->servicesEntry;
    return loop;
}

Result<std::string> TextLoop::run(std::uint32_t count) {
    // This is a copy, so `setup_` stays intact for later runs. The setup frame rides ahead of the
    // loop frame in the same request, so the program's variables are set again on every run.
    std::vector<std::uint8_t> request = setup_;
    contract::WireWriter fields;
    fields.u32(count);
    fields.u32(servicesEntry_);
    fields.raw(call_);
    contract::appendFrame(request, kLoop, fields);
    // The result bits in the reply are dropped; only the last call's text is returned.
    auto looped = process_->ask<Looped>(request, kLooped, decodeLooped);
    if (!looped) return passOn(looped);
    return looped->text;
}

}  // namespace bench
