// gaugehost compare on the command line.
#include <CLI/CLI.hpp>
#include <cstdint>

#include "cli/command_synopsis.h"
#include "cli/subcommands.h"

namespace gaugehost::cli {

namespace {

// Upper bound for both --inputs and --max-listed. It fits in 32 bits, so the casts to
// std::uint32_t below keep the value whole.
constexpr std::uint32_t kMaxInputs = 10'000'000;

}  // namespace

// The options bind raw's fields by reference, so raw must outlive the parse. The numbers are kept
// as typed and checked only in compareOptions, where the range errors are worded by the tool.
CLI::App* addCompareSubcommand(CLI::App& app, RawCompare& raw) {
    CLI::App* compare = app.add_subcommand(
        "compare", "Run the module on both engines with the same inputs and compare");
    compare->add_option(kModuleOperand, raw.module, "The gauge module to run");
    // Optional operand. Given with --inputs, it is refused by checkAlternatives, following
    // compare's entry in kAlternatives, before compareOptions runs.
    compare->add_option("SCENARIO.csv", raw.scenario,
                        "The frames to compare, exactly, instead of the inputs; - for stdin");
    compare
        ->add_option("--inputs", raw.inputs,
                     "Random text calls per gauge, after the chosen ones (default 100000)")
        ->type_name("N");
    compare->add_option("--seed", raw.seed, "Seed of the random inputs (default 1)")
        ->type_name("S");
    addEngineOptions(*compare, raw.engine, false,
                     "The engine compared with the emulated one (default native)");
    compare
        ->add_option("--max-listed", raw.maxListed,
                     "Calls that did not agree to list with their answers (default 10)")
        ->type_name("N");
    compare->add_flag("--json", raw.json, "Print one JSON document instead");
    // The footer is printed under the subcommand's help and reaches the man page through
    // commandDocs.
    compare->footer(
        "Runs the module's routines (the entry routine for each notification, module start\n"
        "and stop, the seven gauge routines with several values) and its text routine, on\n"
        "the emulated host and on the native engine. The text routine gets, for every\n"
        "variable the gauge reads (through its bindings or variableLookup, found by a first\n"
        "text call), first chosen inputs under the host's x87 control word: the frames of\n"
        "the gauge's built-in scenario, each variable swept as play --sweep sweeps it, and\n"
        "the whole numbers from -1000 to 1000 as its argument; then N random ones (edge\n"
        "values, random bit patterns, ordinary values) under several caller x87 control\n"
        "words, some with exceptions unmasked, some with masked flags already set. With\n"
        "SCENARIO.csv (play's format), exactly its frames instead. A module that behaves\n"
        "otherwise only for an input none of these holds is not caught: compare the frames\n"
        "you care about with a scenario.\n\n"
        "Compares everything each call leaves: the text buffer and its guards, EAX, EDX,\n"
        "ST(0), the x87 control, status and tag words, the argument bytes removed, and the\n"
        "service calls.\n\n"
        "A call fails when it faults, writes outside the text buffer or leaves no NUL in it,\n"
        "runs out of time, calls a service slot no module may call, or changes EBX, ESI, EDI\n"
        "or EBP; after a failure both engines load the module afresh. A call that runs out\n"
        "of time on both engines ends the comparison, as do 100 failed calls, and the\n"
        "summary says how many calls were not made.\n\n"
        "Lists each call that did not agree (up to --max-listed) with its input and both\n"
        "answers, x87 words with their fields named; then each kind (a field that differs,\n"
        "a routine that fails) with its count; then, as the last line, the calls agreed,\n"
        "differing, failed on both engines and failed on one. A progress line goes to\n"
        "standard error when that is a terminal.\n\n"
        "The native engine runs the module's code outside the emulator, confined: on this\n"
        "processor where the kernel runs 32-bit programs (under seccomp's strict mode), else\n"
        "under qemu-i386 (under a seccomp allowlist and Landlock); --engine qemu chooses\n"
        "qemu-i386 always.\n\n"
        "--engine windows compares with the Windows runner under Wine, whose loader maps the\n"
        "module and whose USER32 formats its text. Each difference is named: the formatter's\n"
        "when USER32's wsprintfA, given the calls the module made on the emulated host, stores\n"
        "the Windows engine's text and nothing else differs but EAX and EDX (which wsprintfA\n"
        "may leave as it likes); else the module's. Where the loader mapped the image otherwise\n"
        "than the host places it, each difference is a line \"loader: ...\".\n\n"
        "Exit status: 0 every call completed on both engines and agreed, or differed by the\n"
        "formatter alone, and the loader mapped the image as the host places it; 1 a call\n"
        "failed, the engines disagree or the loader differs; 2 bad usage, a file that cannot\n"
        "be read, or no such engine here.");
    return compare;
}

// Checks run in order (module, engine, scenario against --inputs and --seed, then each number),
// and the first failure is returned. An option not given leaves the CompareOptions field at its
// own value.
Outcome<CompareOptions> compareOptions(const RawCompare& raw, const CLI::App& command) {
    auto module = requiredModule(raw.module, command);
    if (!module) return passOn(module);
    CompareOptions options;
    options.module = *module;
    auto engine = engineOptions(raw.engine, false);
    if (!engine) return passOn(engine);
    options.native = *engine;
    if (!raw.scenario.empty()) {
        // SCENARIO.csv with --inputs is already refused by checkAlternatives, so this check newly
        // catches --seed: "compare m.gau s.csv --seed 3" ends here.
        if (!raw.inputs.empty() || !raw.seed.empty()) {
            return usageFailure(
                "compare: a scenario's frames are compared exactly: give "
                "either SCENARIO.csv or --inputs and --seed");
        }
        options.scenario = raw.scenario;
    }
    if (!raw.inputs.empty()) {
        // At least one random call is required; 0 is refused.
        auto inputs = wholeOption("--inputs", raw.inputs, 1, kMaxInputs);
        if (!inputs) return passOn(inputs);
        options.inputs = static_cast<std::uint32_t>(*inputs);
    }
    if (!raw.seed.empty()) {
        // The seed may be any 64-bit value, 0 included.
        auto seed = wholeOption("--seed", raw.seed, 0, UINT64_MAX);
        if (!seed) return passOn(seed);
        options.seed = *seed;
    }
    if (!raw.maxListed.empty()) {
        // 0 is allowed and lists no disagreeing calls, while the counts are still reported.
        auto listed = wholeOption("--max-listed", raw.maxListed, 0, kMaxInputs);
        if (!listed) return passOn(listed);
        options.maxListed = static_cast<std::uint32_t>(*listed);
    }
    options.json = raw.json;
    return options;
}

}  // namespace gaugehost::cli
