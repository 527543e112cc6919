/*
 * Sends the hello frame that a runner writes first: the protocol version, a description of the
 * machine, and the processor's brand string.
 */
#include "hello.h"

#include <cpuid.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/utsname.h>
#endif

#include <cstring>
#include <string>

#include "channel.h"

namespace {

std::string cpuBrand() {
    unsigned registers[12] = {};
    // Extended leaf 0x80000000 reports the highest extended leaf. The brand string needs leaves up
    // to 0x80000004, so a processor without them gets "unknown".
    if (__get_cpuid_max(0x8000'0000, nullptr) < 0x8000'0004) return "unknown";
    for (unsigned i = 0; i < 3; ++i) {
        // Each of the three leaves gives 16 bytes of the brand in EAX, EBX, ECX, EDX order, for 48
        // bytes in all.
        __get_cpuid(0x8000'0002 + i, &registers[4 * i], &registers[4 * i + 1],
                    &registers[4 * i + 2], &registers[4 * i + 3]);
    }
    // The 49th byte stays zero, so the string ends even when all 48 bytes are text.
    char text[49] = {};
    std::memcpy(text, registers, 48);
    std::string brand(text);
    brand.erase(0, brand.find_first_not_of(' '));
    return brand;
}

// uname's machine; on Windows, Wine's version where Wine runs it ("Wine 8.0"), else the system's
// as it reports it ("Windows 10.0").
std::string machine() {
#ifdef _WIN32
    using WineVersion = const char*(__cdecl*)();
    // wine_get_version resolves in ntdll only under Wine; a null lookup falls through to the
    // Windows version.
    if (const auto wineVersion = reinterpret_cast<WineVersion>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")))) {
        return std::string("Wine ") + wineVersion();
    }
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExA(&version)) return "Windows";
    return "Windows " + std::to_string(version.dwMajorVersion) + "." +
           std::to_string(version.dwMinorVersion);
#else
    utsname names{};
    uname(&names);
    return names.machine;
#endif
}

}  // namespace

void sayHello() {
    using namespace gaugehost::contract;
    writeFrame(MessageKind::hello, encode(Hello{kProtocolVersion, machine(), cpuBrand()}));
}
