#include "hello.h"

#include <cpuid.h>
#include <sys/utsname.h>

#include <cstring>
#include <string>

#include "channel.h"

namespace {

std::string cpuBrand() {
    unsigned registers[12] = {};
    if (__get_cpuid_max(0x8000'0000, nullptr) < 0x8000'0004) return "unknown";
    for (unsigned i = 0; i < 3; ++i) {
        __get_cpuid(0x8000'0002 + i, &registers[4 * i], &registers[4 * i + 1],
                    &registers[4 * i + 2], &registers[4 * i + 3]);
    }
    char text[49] = {};
    std::memcpy(text, registers, 48);
    std::string brand(text);
    brand.erase(0, brand.find_first_not_of(' '));
    return brand;
}

}  // namespace

void sayHello() {
    using namespace gaugehost::contract;
    utsname names{};
    uname(&names);
    writeFrame(MessageKind::hello, encode(Hello{kProtocolVersion, names.machine, cpuBrand()}));
}
