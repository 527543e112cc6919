/* Binary to decimal for printf: a double's leading digits, rounded at the place a conversion
   asks for. The scaling by a power of ten and the one rounding run on the x87 at its full 64-bit
   precision, which leaves the first 17 significant digits right but where a value lies within a
   few parts in 10^19 of a rounding boundary. */
#include "msvcrt_internal.h"

enum {
    kSignificantDigits = 17, /* enough to tell any two doubles apart; later places print as 0 */
    kExponentSteps = 24,     /* corrections of the first estimate: a subnormal needs up to 17 */
    kRoundingAttempts = 3,   /* the leading digit's place is right after at most one correction */
    kX87ExtendedControl = 0x037F /* every exception masked, 64-bit precision, round to nearest */
};

/* The x87 environment fnstenv stores in 32-bit mode. */
struct x87_environment {
    unsigned short words[14];
};

/* 10^(2^i): any power up to 10^511 as a product of them. */
static const long double kBinaryPowersOfTen[] = {1e1L,  1e2L,  1e4L,   1e8L,  1e16L,
                                                 1e32L, 1e64L, 1e128L, 1e256L};
enum { kBinaryPowerCount = sizeof kBinaryPowersOfTen / sizeof kBinaryPowersOfTen[0] };

static const unsigned long long kPowersOfTen[kSignificantDigits + 1] = {
    1ull,
    10ull,
    100ull,
    1000ull,
    10000ull,
    100000ull,
    1000000ull,
    10000000ull,
    100000000ull,
    1000000000ull,
    10000000000ull,
    100000000000ull,
    1000000000000ull,
    10000000000000ull,
    100000000000000ull,
    1000000000000000ull,
    10000000000000000ull,
    100000000000000000ull,
};

unsigned divide_by_small(unsigned long long* value, unsigned divisor) {
    /* Long division by 16-bit digits: each partial dividend is below divisor * 2^16, which
       fits 32 bits for any divisor up to 2^16. */
    const unsigned high = (unsigned)(*value >> 32);
    const unsigned low = (unsigned)*value;
    const unsigned high_quotient = high / divisor;
    unsigned remainder = high % divisor;
    unsigned part = remainder << 16 | low >> 16;
    const unsigned middle_quotient = part / divisor;
    remainder = part % divisor;
    part = remainder << 16 | (low & 0xFFFF);
    const unsigned low_quotient = part / divisor;
    remainder = part % divisor;
    *value = (unsigned long long)high_quotient << 32 | middle_quotient << 16 | low_quotient;
    return remainder;
}

static long double power_of_ten(unsigned exponent) {
    long double power = 1;
    for (int i = 0; exponent && i < kBinaryPowerCount; ++i, exponent >>= 1) {
        if (exponent & 1) power *= kBinaryPowersOfTen[i];
    }
    return power;
}

/* magnitude * 10^exponent, with one rounding for the multiplication or division. */
static long double scaled(double magnitude, int exponent) {
    if (exponent >= 0) return magnitude * power_of_ten((unsigned)exponent);
    return magnitude / power_of_ten((unsigned)-exponent);
}

/* Half away from zero, for x >= 0 below 2^62. */
static unsigned long long rounded(long double x) {
    return (unsigned long long)(long long)(x + 0.5L);
}

/* floor(log10(magnitude)). */
static int leading_exponent(double magnitude) {
    union {
        double value;
        unsigned words[2];
    } bits = {magnitude};
    const int binary = (int)((bits.words[1] >> 20) & 0x7FF) - 1023;
    /* floor(binary * log10(2)) (78913 / 2^18 is log10(2) to 6 places): the answer or one less;
       for a subnormal, up to 17 more. */
    int exponent = (binary * 78913) >> 18;
    for (int step = 0; step < kExponentSteps; ++step) {
        const long double leading = scaled(magnitude, -exponent);
        if (leading >= 10) {
            ++exponent;
        } else if (leading < 1) {
            --exponent;
        } else {
            break;
        }
    }
    return exponent;
}

/* Runs under the x87 environment decimal_from_double sets; kept out of line so that none of its
   x87 work is moved past that. */
static __attribute__((noipa)) void convert(const double* value, int fixed, int places,
                                           struct decimal* result) {
    const double magnitude = *value;
    int exponent = leading_exponent(magnitude);
    unsigned long long whole = 0;
    int count = 1;
    for (int attempt = 0; attempt < kRoundingAttempts; ++attempt) {
        count = fixed ? exponent + 1 + places : places;
        if (count > kSignificantDigits) count = kSignificantDigits;
        if (count <= 0) {
            /* The place rounded at lies above the leading digit: the value becomes one unit
               of that place, or zero. */
            result->exponent = -places;
            result->count = rounded(scaled(magnitude, places)) != 0;
            result->digits[0] = '1';
            return;
        }
        whole = rounded(scaled(magnitude, count - 1 - exponent));
        if (whole == kPowersOfTen[count]) {
            /* Rounded up into a new leading digit: 9.99 to 10.0. */
            whole = kPowersOfTen[count - 1];
            ++exponent;
            break;
        }
        if (whole > kPowersOfTen[count]) {
            ++exponent;
        } else if (whole < kPowersOfTen[count - 1]) {
            --exponent;
        } else {
            break;
        }
    }
    for (int i = count - 1; i >= 0; --i) {
        result->digits[i] = (char)('0' + divide_by_small(&whole, 10));
    }
    result->count = count;
    result->exponent = exponent;
}

void decimal_from_double(double magnitude, int fixed, int places, struct decimal* result) {
    /* The caller's x87 environment (control word, flags, tags) is saved and given back whole:
       fnstenv masks every exception, so none the caller left unmasked fires or stays pending. */
    struct x87_environment caller;
    const unsigned short control = kX87ExtendedControl;
    __asm__ volatile("fnstenv %0\n\tfldcw %1" : "=m"(caller) : "m"(control) : "memory");
    convert(&magnitude, fixed, places, result);
    __asm__ volatile("fldenv %0" : : "m"(caller) : "memory");
}

void decimal_round_text(struct decimal* result, int count) {
    if (count < 0) count = 0;
    if (count >= result->count) return;
    const int round_up = result->digits[count] >= '5';
    result->count = count;
    if (!round_up) return;
    for (int i = count - 1; i >= 0; --i) {
        if (result->digits[i] != '9') {
            ++result->digits[i];
            return;
        }
        result->digits[i] = '0';
    }
    /* Every character kept was a 9, or none was kept: a new leading 1. */
    result->digits[0] = '1';
    if (result->count == 0) result->count = 1;
    ++result->exponent;
}
