// A gauge in C++ with libstdc++ and libgcc linked in (-static-libgcc -static-libstdc++): it
// formats with a string stream and a vector of its own, and throws and catches an exception for a
// heading that is no number. It shows variable 86, a heading in degrees, as "HDG045", or "HDG---".
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gauge_author.h"

namespace {

const std::vector<std::string> prefixes{"HDG"};

int wholeDegrees(double heading) {
    if (!std::isfinite(heading)) throw std::invalid_argument("no heading");
    const double turned = std::fmod(std::fmod(heading, 360.0) + 360.0, 360.0);
    return static_cast<int>(turned);
}

double __stdcall headingShown(double heading) {
    std::ostringstream shown;
    shown << prefixes.front();
    try {
        shown << std::setw(3) << std::setfill('0') << wholeDegrees(heading);
    } catch (const std::invalid_argument&) {
        shown << "---";
    }
    std::strncpy(text.textBuffer, shown.str().c_str(), 11);
    text.textBuffer[11] = '\0';
    return heading;
}

}  // namespace

SIMPLE_GAUGE("cpp_static_runtime", 86, 6, headingShown);
