#include "wine_confinement.h"

#include "syscall_filter.h"
#include "wine_scratch.h"

namespace gaugehost::confine {

Ruleset wineRuleset(const WinePrograms& programs, WineDomain domain) {
    Ruleset rules;
    rules.scopeSignals = domain == WineDomain::runner;
    // Debian's programs and libraries: Wine's (the i386 loader, its libraries and its Windows
    // DLLs), QEMU's and the shared libraries they load.
    rules.paths.push_back({"/usr", Access::readAndExecute});
    for (const std::filesystem::path& program :
         {programs.wine, programs.wineserver, programs.qemu}) {
        if (!program.empty()) rules.paths.push_back({program, Access::readAndExecute});
    }
    rules.paths.push_back({"/proc", Access::read});  // the box's own processes only
    rules.paths.push_back({kScratch, Access::readAndWrite});
    rules.paths.push_back({"/dev/null", Access::readAndWrite});
    // What Wine reads where a system has it: the dynamic loader's index, the local time, the
    // fonts its GDI lists, the processors and memory nodes it reports, and random bytes. Not the
    // user database: without it Wine names the user by number.
    for (const char* path :
         {"/etc/ld.so.cache", "/etc/localtime", "/etc/fonts", "/var/cache/fontconfig",
          "/sys/devices/system/cpu", "/sys/devices/system/node", "/dev/urandom"}) {
        if (std::filesystem::exists(path)) rules.paths.push_back({path, Access::read});
    }
    return rules;
}

Result<void> confineWineProcess(const WinePrograms& programs, WineDomain domain,
                                bool withoutLandlock) {
    if (auto limited = setResourceLimits(kWineLimits); !limited) return limited;
    if (auto dropped = dropPrivileges(); !dropped) return dropped;
    if (auto refused = loadMemoryRefusals(); !refused) return refused;
    const int abi = landlockAbi();
    if (abi == 0) {
        if (withoutLandlock) return {};
        return fail(
            "this kernel has no Landlock, so a module's code could read every file the user can; "
            "run the Windows engine with --without-landlock, or on a kernel with Landlock");
    }
    return restrictSelf(abi, wineRuleset(programs, domain));
}

contract::Confinement wineConfinement() {
    contract::Confinement confinement;
    confinement.landlockAbi = static_cast<std::uint32_t>(landlockAbi());
    confinement.syscallAllowlist = false;
    confinement.namespaces = true;
    return confinement;
}

std::vector<std::string> wineEnvironment() {
    return {
        std::string("WINEPREFIX=") + kPrefixInTheBox,
        "WINEDEBUG=-all",
        // The first process of a server boots no services, explorer or the like: each costs
        // seconds under QEMU, and a runner needs none.
        "WINEDLLOVERRIDES=wineboot.exe=d",
        std::string("HOME=") + kScratch,
    };
}

}  // namespace gaugehost::confine
