// gauge_wine_confine: the Windows engine's confinement. A gauge module runs in the Windows runner
// under Wine (its i386 side; under QEMU where the kernel runs no 32-bit code), in a box: user,
// mount, network and PID namespaces of its own, a scratch file system as the only place it may
// write, resource limits, no privileges and Landlock.
//
//     gauge_wine_confine make-prefix --prefix DIR [--qemu QEMU] --wine WINE
//                                    --wineserver WINESERVER
//     gauge_wine_confine box --prefix DIR --runner EXE [--qemu QEMU] --wine WINE
//                            --wineserver WINESERVER [--without-landlock]
//     gauge_wine_confine run --box PID --wine WINE [--without-landlock]
//
// make-prefix makes a Wine prefix in DIR, which must not exist yet; it ends with status 0, or 1
// and one line on standard error.
//
// box is started once by the host, its standard input a pipe the host holds: it makes a box over
// the prefix DIR (which stays unchanged) with the runner EXE in it, starts the box's wineserver,
// sends a `confined` frame on standard output and lasts until its input ends or the host does;
// then every process of the box ends and it exits 0. Runners join the box through this process's
// namespaces.
//
// run is started for each module with the runner's pipes as its standard streams: it joins the
// box whose process is PID, is confined as the box is, sends a `confined` frame and runs the
// box's runner under Wine, and ends with the runner's exit status (128 + the signal that ended
// it); when it is killed the runner ends too.
//
// Whatever stops box or run before that is a `failed` frame with one line, and exit status 1.
// Without Landlock in the kernel both refuse unless --without-landlock says to go on.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/printable.h"
#include "contract/runner_protocol.h"
#include "process_limits.h"
#include "wine_box.h"
#include "wine_processes.h"
#include "wine_run.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

constexpr std::string_view kWithoutLandlock = "--without-landlock";

struct Command {
    std::string_view name;
    std::vector<std::string_view> required;
    std::vector<std::string_view> optional;
};

const Command kCommands[] = {
    {"make-prefix", {"--prefix", "--wine", "--wineserver"}, {"--qemu"}},
    {"box", {"--prefix", "--runner", "--wine", "--wineserver"}, {"--qemu", kWithoutLandlock}},
    {"run", {"--box", "--wine"}, {kWithoutLandlock}},
};

constexpr const char* kUsage =
    "usage: gauge_wine_confine make-prefix --prefix DIR [--qemu QEMU] --wine WINE --wineserver "
    "WINESERVER | box --prefix DIR --runner EXE [--qemu QEMU] --wine WINE --wineserver "
    "WINESERVER [--without-landlock] | run --box PID --wine WINE [--without-landlock]";

struct Arguments {
    std::string_view command;
    std::map<std::string_view, std::string> options;  // --without-landlock: ""

    std::filesystem::path path(std::string_view option) const {
        const auto found = options.find(option);
        if (found == options.end()) return {};
        return std::filesystem::absolute(found->second);
    }
    confine::WinePrograms programs() const {
        return {path("--wine"), path("--wineserver"), path("--qemu")};
    }
    bool withoutLandlock() const { return options.contains(kWithoutLandlock); }
};

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

Result<Arguments> parse(int argc, char** argv) {
    if (argc < 2) return fail(kUsage);
    Arguments arguments;
    const Command* command = nullptr;
    for (const Command& known : kCommands) {
        if (known.name == argv[1]) command = &known;
    }
    if (command == nullptr) return fail(kUsage);
    arguments.command = command->name;
    for (int i = 2; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (!listed(command->required, option) && !listed(command->optional, option)) {
            return fail("unexpected argument '" + printable(option) + "'; " + kUsage);
        }
        if (arguments.options.contains(option)) {
            return fail(std::string(option) + " given twice");
        }
        if (option == kWithoutLandlock) {
            arguments.options[option] = "";
        } else if (i + 1 < argc) {
            arguments.options[option] = argv[++i];
        } else {
            return fail(std::string(option) + " wants a value");
        }
    }
    for (std::string_view option : command->required) {
        if (!arguments.options.contains(option)) {
            return fail(std::string(option) + " is missing; " + kUsage);
        }
    }
    return arguments;
}

Result<pid_t> processNumber(const std::string& text) {
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0) {
        return fail("--box wants a process number, not '" + printable(text) + "'");
    }
    return pid;
}

// A frame on standard output, whole; false when the host has gone.
bool send(MessageKind kind, contract::WireWriter fields) {
    const auto bytes = contract::frame(kind, std::move(fields));
    const std::uint8_t* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = write(1, data, left);
        if (put <= 0) return false;
        data += put;
        left -= static_cast<std::size_t>(put);
    }
    return true;
}

int refuseWithFrame(const Error& error) {
    send(MessageKind::failed, contract::encodeFailed("gauge_wine_confine: " + error.message));
    return 1;
}

int refuseWithLine(const Error& error) {
    std::fprintf(stderr, "gauge_wine_confine: %s\n", error.message.c_str());
    return 1;
}

void note(const std::string& text) {
    if (!text.empty()) std::fprintf(stderr, "gauge_wine_confine: %s\n", text.c_str());
}

int makePrefix(const Arguments& arguments) {
    if (auto detached = confine::detachFromTheHost(); !detached) {
        return refuseWithLine(detached.error());
    }
    auto made = confine::makePrefix(arguments.path("--prefix"), arguments.programs());
    if (!made) return refuseWithLine(made.error());
    note(*made);
    return 0;
}

int box(const Arguments& arguments) {
    if (auto detached = confine::detachFromTheHost(); !detached) {
        return refuseWithFrame(detached.error());
    }
    auto box = confine::startBox({.prefix = arguments.path("--prefix"),
                                  .runner = arguments.path("--runner"),
                                  .programs = arguments.programs(),
                                  .withoutLandlock = arguments.withoutLandlock()});
    if (!box) return refuseWithFrame(box.error());
    note(box->note);
    // This process only waits now; it keeps no privilege in the box's user namespace.
    if (auto dropped = confine::dropPrivileges(); !dropped) return refuseWithFrame(dropped.error());
    if (!send(MessageKind::confined, contract::encode(confine::wineConfinement()))) return 1;
    auto status = confine::waitForTheBoxToEnd(*box);
    return status ? *status : refuseWithLine(status.error());
}

int run(const Arguments& arguments) {
    if (auto detached = confine::detachFromTheHost(); !detached) {
        return refuseWithFrame(detached.error());
    }
    auto box = processNumber(arguments.options.at("--box"));
    if (!box) return refuseWithFrame(box.error());
    const confine::RunRequest request{.box = *box,
                                      .wine = arguments.path("--wine"),
                                      .withoutLandlock = arguments.withoutLandlock()};
    if (auto entered = confine::enterTheBox(request); !entered) {
        return refuseWithFrame(entered.error());
    }
    if (!send(MessageKind::confined, contract::encode(confine::wineConfinement()))) return 1;
    auto runner = confine::startRunner(request);
    if (!runner) return refuseWithFrame(runner.error());
    // The runner alone holds its pipes now.
    close(0);
    close(1);
    auto status = confine::waitForExit(*runner);
    return status ? *status : refuseWithLine(status.error());
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = parse(argc, argv);
    if (!arguments) {
        const std::string_view command = argc > 1 ? argv[1] : "";
        return command == "box" || command == "run" ? refuseWithFrame(arguments.error())
                                                    : refuseWithLine(arguments.error());
    }
    if (arguments->command == "make-prefix") return makePrefix(*arguments);
    if (arguments->command == "box") return box(*arguments);
    return run(*arguments);
}
