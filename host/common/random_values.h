#pragma once
// Random doubles that reach every corner a text routine has: raw bit patterns, NaNs with
// payloads, infinities, subnormals, the neighbourhoods of ±2^31, 2^32 and ±2^63, and ordinary
// gauge values. The same seed gives the same values everywhere.

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

namespace gaugehost {

class RandomValues {
  public:
    explicit RandomValues(std::uint64_t seed) : engine_(seed) {}

    double next() {
        switch (pick(10)) {
            case 0:
                return std::bit_cast<double>(engine_());
            case 1: {  // NaN, quiet or signalling, with a payload, either sign
                std::uint64_t payload = engine_() & 0x000FFFFFFFFFFFFFull;
                if (payload == 0) payload = 1;
                return std::bit_cast<double>((engine_() & 0x8000000000000000ull) |
                                             0x7FF0000000000000ull | payload);
            }
            case 2:
                return pick(2) ? INFINITY : -INFINITY;
            case 3:  // subnormal
                return std::bit_cast<double>((engine_() & 0x800FFFFFFFFFFFFFull));
            case 4:
                return near(0x1p31);
            case 5:
                return near(0x1p32);
            case 6:
                return near(0x1p63);
            case 7:  // ordinary gauge values with fractions
                return std::uniform_real_distribution<double>(-100000.0, 100000.0)(engine_);
            case 8:  // whole numbers and halves
                return static_cast<double>(static_cast<std::int64_t>(engine_() % 4000001) -
                                           2000000) /
                       2.0;
            default:  // tiny to huge magnitudes
                return std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(engine_),
                                  static_cast<int>(pick(2100)) - 1075);
        }
    }

    // The unit selector: zero of either sign, NaN, or something else.
    double nextSelector() {
        switch (pick(6)) {
            case 0:
                return 0.0;
            case 1:
                return -0.0;
            case 2:
                return std::bit_cast<double>(0x7FF8000000000000ull | (engine_() & 0xFFFF));
            case 3:
                return 1.0;
            default:
                return next();
        }
    }

  private:
    std::uint64_t pick(std::uint64_t count) { return engine_() % count; }

    // Within a few units in the last place of ±magnitude, or a few whole units away.
    double near(double magnitude) {
        double value = pick(2) ? magnitude : -magnitude;
        if (pick(2)) {
            const int steps = static_cast<int>(pick(9)) - 4;
            for (int i = 0; i < std::abs(steps); ++i)
                value = std::nextafter(value, steps > 0 ? INFINITY : -INFINITY);
            return value;
        }
        return value + static_cast<double>(static_cast<std::int64_t>(pick(2001)) - 1000) * 0.25;
    }

    std::mt19937_64 engine_;
};

}  // namespace gaugehost
