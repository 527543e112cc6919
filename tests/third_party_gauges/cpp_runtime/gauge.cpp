// A gauge in C++ on the default runtime (libstdc++ and libgcc as DLLs beside it): a static
// constructor fills a table that a static destructor empties, and the text routine throws an
// exception for a speed below zero, which it catches itself. It shows variable 86 in knots, cut
// to its whole part ("123kt"), or "---".
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "gauge_author.h"

namespace {

struct Units {
    std::map<int, std::string> names;
    Units() { names[0] = "kt"; }
    ~Units() { names.clear(); }
} units;

std::string speed(double knots) {
    if (!(knots >= 0)) throw std::domain_error("no speed below zero");
    return std::to_string(static_cast<long>(knots)) + units.names.at(0);
}

double __stdcall knotsShown(double knots) {
    std::string shown;
    try {
        shown = speed(knots);
    } catch (const std::domain_error&) {
        shown = "---";
    }
    std::strncpy(text.textBuffer, shown.c_str(), 11);
    text.textBuffer[11] = '\0';
    return knots;
}

}  // namespace

SIMPLE_GAUGE("cpp_runtime", 86, 3, knotsShown);
