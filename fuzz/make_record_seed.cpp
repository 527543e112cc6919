// Writes a seed for the record reader's harness from a built module.
//
//   make_record_seed MODULE.gau SEED

#include <cstdio>
#include <fstream>

#include "record_seed.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_record_seed MODULE.gau SEED\n");
        return 2;
    }
    auto seed = gaugehost::fuzz::makeRecordSeed(argv[1]);
    if (!seed) {
        std::fprintf(stderr, "make_record_seed: %s\n", seed.error().message.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed->data()),
              static_cast<std::streamsize>(seed->size()));
    if (!out) {
        std::fprintf(stderr, "make_record_seed: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
