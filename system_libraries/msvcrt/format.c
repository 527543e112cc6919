/* The printf core: directives as msvcrt reads them, written to a sink (a buffer or a debug
   stream) with no allocation. */
#include "msvcrt_internal.h"

enum {
    /* Widths and precisions above this are taken as this, which keeps every length sum far
       from overflow; no field a module means is anywhere near as wide. */
    kFieldLimit = 1 << 20,
    kNoPrecision = -1,
    kDefaultFloatPrecision = 6,
    kPointerDigits = 8,
    kExponentDigits = 3, /* msvcrt writes e+000 */
    kIntegerDigits = 24, /* 64 bits in octal take 22 */
    kChunkSize = 64      /* bytes gathered before each write to the sink */
};

/* Only kLengthLongLong reads 64 bits. kLengthChar and kLengthShort read an int and truncate it,
   and every other modifier reads a 32-bit value. */
enum length_modifier {
    kLengthDefault,
    kLengthChar,     /* hh */
    kLengthShort,    /* h */
    kLengthLong,     /* l: 32 bits; wide for c and s */
    kLengthLongLong, /* ll, I64, j */
    kLengthWide,     /* w */
    kLength32,       /* I32, I, z, t */
    kLengthDouble    /* L: msvcrt's long double is a double */
};

/* Each flag is 0 or 1 and is set only when its character appears, since format_to_sink zeroes the
   whole struct before each directive. */
struct directive {
    int left;      /* - */
    int plus;      /* + */
    int space;     /* ' ' */
    int alternate; /* # */
    int zero;      /* 0 */
    int width;
    int precision; /* kNoPrecision when none was given */
    enum length_modifier length;
    char conversion;
};

/* Output. */

static void sink_count(struct format_sink* sink, size_t count) {
    /* The test is written as a subtraction so it cannot overflow. With count at INT_MAX - 2,
       adding 5 saturates at INT_MAX and marks the sink overflowed, and format_to_sink then returns
       -1. */
    if (count > (unsigned long)INT_MAX - sink->count) {
        sink->overflowed = 1;
        sink->count = (unsigned long)INT_MAX;
    } else {
        sink->count += count;
    }
}

/* Every byte is counted, even one dropped for lack of room, so the count is the length the whole
   output would have. */
static void sink_write(struct format_sink* sink, const char* bytes, size_t count) {
    if (count == 0) return;
    sink_count(sink, count);
    /* With no buffer, the bytes go straight to the sink's debug stream. */
    if (!sink->buffer) {
        debug_stream_write(sink->descriptor, bytes, count);
        return;
    }
    /* Bytes past the room are dropped: room 3 and count 5 keep 3 bytes, leave room 0 and still add
       5 to the count. The buffer pointer moves past what was kept, so it points where a terminator
       goes. */
    const size_t fitted = count < sink->room ? count : sink->room;
    for (size_t i = 0; i < fitted; ++i) sink->buffer[i] = bytes[i];
    sink->buffer += fitted;
    sink->room -= fitted;
}

static void sink_fill(struct format_sink* sink, char byte, size_t count) {
    /* Padding goes out in blocks of up to kChunkSize: 150 spaces take writes of 64, 64 and 22. */
    char block[kChunkSize];
    for (int i = 0; i < kChunkSize; ++i) block[i] = byte;
    while (count) {
        const size_t part = count < kChunkSize ? count : kChunkSize;
        sink_write(sink, block, part);
        count -= part;
    }
}

/* Bytes gathered into fewer, larger writes. */
struct chunk {
    struct format_sink* sink;
    size_t count;
    char bytes[kChunkSize];
};

/* This must follow the last chunk_put, or up to kChunkSize bytes never reach the sink. An empty
   chunk writes nothing. */
static void chunk_flush(struct chunk* chunk) {
    sink_write(chunk->sink, chunk->bytes, chunk->count);
    chunk->count = 0;
}

static void chunk_put(struct chunk* chunk, char byte) {
    /* A full chunk goes out before the next byte is stored, so count never passes kChunkSize. */
    if (chunk->count == kChunkSize) chunk_flush(chunk);
    chunk->bytes[chunk->count++] = byte;
}

/* A converted field: padding, then a sign or prefix, leading zeros, the body, and the padding
   on the right for a left-justified field. field_open writes up to the body, field_close what
   follows it. */
struct field {
    const char* prefix;
    size_t prefix_length;
    size_t zeros;
    size_t body_length;
    size_t padding;
};

/* Padding is the width minus everything else, and never negative. Zero fill of a right-justified
   field moves that padding into the zeros after the prefix: %05d of -42 has a 1-byte prefix and 2
   digits, so the 2 pads become zeros and give -0042. The left flag wins over zero fill. */
static void field_open(struct format_sink* sink, const struct directive* directive,
                       struct field* field, int zero_fill) {
    const size_t length = field->prefix_length + field->zeros + field->body_length;
    field->padding = (size_t)directive->width > length ? (size_t)directive->width - length : 0;
    if (zero_fill && !directive->left) {
        field->zeros += field->padding;
        field->padding = 0;
    }
    /* Spaces come before the sign or prefix, and zeros after it. */
    if (!directive->left) sink_fill(sink, ' ', field->padding);
    sink_write(sink, field->prefix, field->prefix_length);
    sink_fill(sink, '0', field->zeros);
}

/* field_open stores the padding in the field, so field_close needs that same field once the body
   is written. */
static void field_close(struct format_sink* sink, const struct directive* directive,
                        const struct field* field) {
    if (directive->left) sink_fill(sink, ' ', field->padding);
}

static void write_field(struct format_sink* sink, const struct directive* directive,
                        struct field* field, int zero_fill, const char* body) {
    field_open(sink, directive, field, zero_fill);
    sink_write(sink, body, field->body_length);
    field_close(sink, directive, field);
}

/* A negative value always shows '-'. Otherwise '+' wins over a space. */
static const char* sign_prefix(const struct directive* directive, int negative) {
    if (negative) return "-";
    if (directive->plus) return "+";
    if (directive->space) return " ";
    return "";
}

/* Integers. */

static void format_integer(struct format_sink* sink, const struct directive* directive,
                           unsigned long long magnitude, int negative) {
    const char conversion = directive->conversion;
    /* The conversions u, d and i all take base 10. */
    const unsigned base = conversion == 'o'                          ? 8
                          : (conversion == 'x' || conversion == 'X') ? 16
                                                                     : 10;
    const char* digit_text = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[kIntegerDigits];
    size_t first = kIntegerDigits;
    const int is_zero = magnitude == 0;
    while (magnitude) digits[--first] = digit_text[divide_by_small(&magnitude, base)];
    const size_t digit_count = kIntegerDigits - first;

    struct field field = {"", 0, 0, digit_count, 0};
    if (conversion == 'd' || conversion == 'i') {
        field.prefix = sign_prefix(directive, negative);
    } else if (base == 16 && directive->alternate && !is_zero) {
        field.prefix = conversion == 'X' ? "0X" : "0x";
    }
    field.prefix_length = strlen(field.prefix);
    /* The precision is the least number of digits: 1 by default, 0 prints no digit for 0. */
    const size_t precision =
        directive->precision == kNoPrecision ? 1 : (size_t)directive->precision;
    /* With the default precision of 1, zero prints one 0. %.0d of zero prints nothing, and %.5d of
       42 adds three zeros. */
    if (precision > digit_count) field.zeros = precision - digit_count;
    /* # makes octal start with a 0. */
    if (base == 8 && directive->alternate && field.zeros == 0 &&
        (digit_count == 0 || digits[first] != '0')) {
        /* %#o of 8 gives 010. %#.0o of 0 gives 0, since its digit count is 0. */
        field.zeros = 1;
    }
    /* Zero fill applies only without a precision: %05.3d of 7 gives two spaces and then 007. */
    write_field(sink, directive, &field, directive->zero && directive->precision == kNoPrecision,
                digits + first);
}

/* A char or short arrives promoted to int and is cut back: %hhu of 300 gives 44. */
static unsigned long long fetch_unsigned(va_list* arguments, enum length_modifier length) {
    switch (length) {
        case kLengthLongLong:
            return va_arg(*arguments, unsigned long long);
        case kLengthChar:
            return (unsigned char)va_arg(*arguments, unsigned);
        case kLengthShort:
            return (unsigned short)va_arg(*arguments, unsigned);
        default:
            return va_arg(*arguments, unsigned);
    }
}

/* %hhd of 200 gives -56 through the signed char conversion. */
static long long fetch_signed(va_list* arguments, enum length_modifier length) {
    switch (length) {
        case kLengthLongLong:
            return va_arg(*arguments, long long);
        case kLengthChar:
            return (signed char)va_arg(*arguments, int);
        case kLengthShort:
            return (short)va_arg(*arguments, int);
        default:
            return va_arg(*arguments, int);
    }
}

/* Text. */

static int is_wide_text(const struct directive* directive) {
    /* S and C are wide unless h or hh narrows them. s and c are wide only with l or w. */
    const enum length_modifier length = directive->length;
    if (directive->conversion == 'S' || directive->conversion == 'C') {
        return length != kLengthShort && length != kLengthChar;
    }
    return length == kLengthLong || length == kLengthWide;
}

/* A wide character as one byte: Latin-1, '?' beyond it. */
static char narrowed(wchar_t character) {
    /* U+263A, for example, becomes '?'. */
    return character <= 0xFF ? (char)character : '?';
}

static void format_narrow_text(struct format_sink* sink, const struct directive* directive,
                               const char* text) {
    /* %.3s of NULL gives "(nu": the placeholder obeys the precision like any other text. */
    if (!text) text = "(null)";
    size_t length = 0;
    /* With a precision, no byte past it is read: the text need not end within it. */
    while ((directive->precision == kNoPrecision || length < (size_t)directive->precision) &&
           text[length]) {
        ++length;
    }
    struct field field = {"", 0, 0, length, 0};
    write_field(sink, directive, &field, directive->zero, text);
}

static void format_wide_text(struct format_sink* sink, const struct directive* directive,
                             const wchar_t* text) {
    if (!text) text = L"(null)";
    size_t length = 0;
    while ((directive->precision == kNoPrecision || length < (size_t)directive->precision) &&
           text[length]) {
        ++length;
    }
    struct field field = {"", 0, 0, length, 0};
    /* Each wide character has to be narrowed before it is written, so the body goes through a
       chunk between field_open and field_close rather than through write_field. */
    field_open(sink, directive, &field, directive->zero);
    struct chunk chunk = {sink, 0, {0}};
    for (size_t i = 0; i < length; ++i) chunk_put(&chunk, narrowed(text[i]));
    chunk_flush(&chunk);
    field_close(sink, directive, &field);
}

static void format_character(struct format_sink* sink, const struct directive* directive,
                             va_list* arguments) {
    /* A wchar_t and a char both travel promoted to int. */
    const int value = va_arg(*arguments, int);
    /* The argument is cut to its low byte, or narrowed for the wide forms. It is written as one
       byte even when that byte is 0. */
    const char byte = is_wide_text(directive) ? narrowed((wchar_t)value) : (char)value;
    struct field field = {"", 0, 0, 1, 0};
    write_field(sink, directive, &field, directive->zero, &byte);
}

/* Floating point. */

union double_bits {
    /* The words come low then high, as x86 lays out a double. The high word holds the sign in bit
       31, the exponent in bits 20 to 30 and the top 20 mantissa bits below that. */
    double value;
    unsigned words[2]; /* low, high */
};

/* An infinity or NaN as msvcrt spells it: digits text that the conversion then rounds and
   pads like any other number's, hence 1.#INF00 for %f and 1.#J for %.2f. */
static void special_text(union double_bits bits, struct decimal* number) {
    /* Bit 19 of the high word is the quiet bit, so a NaN without it is a signaling one. */
    const unsigned high_mantissa = bits.words[1] & 0xFFFFF;
    const char* text;
    if (high_mantissa == 0 && bits.words[0] == 0) {
        /* An all-zero mantissa under the all-ones exponent is an infinity. */
        text = "1#INF";
    } else if (!(high_mantissa & 0x80000)) {
        text = "1#SNAN";
    } else if ((bits.words[1] >> 31) && high_mantissa == 0x80000 && bits.words[0] == 0) {
        text = "1#IND"; /* the x87's default NaN */
    } else {
        text = "1#QNAN";
    }
    /* With exponent 0, the '1' is the units digit and '#' is the first digit after the point. */
    number->count = 0;
    while (text[number->count]) {
        number->digits[number->count] = text[number->count];
        ++number->count;
    }
    number->exponent = 0;
}

static char digit_at_index(const struct decimal* number, long index) {
    /* Any index outside the kept digits reads as '0'. So places past the significant digits, and
       every place of a zero (count 0), print as 0. */
    return index >= 0 && index < number->count ? number->digits[index] : '0';
}

/* The digit in the place of 10^place. */
static char digit_at_place(const struct decimal* number, long place) {
    /* For digits 1234 with exponent 3, place 0 is index 3 ('4'), while place -1 is index 4, past
       the digits, so it reads '0'. */
    return digit_at_index(number, (long)number->exponent - place);
}

static void format_floating(struct format_sink* sink, const struct directive* directive,
                            double value) {
    const char conversion = directive->conversion;
    /* style folds case to choose the layout, while conversion keeps its case for the exponent
       letter. */
    const char style = conversion == 'E' ? 'e' : conversion == 'G' ? 'g' : conversion;
    const union double_bits bits = {value};
    const int negative = (int)(bits.words[1] >> 31);
    const int special = ((bits.words[1] >> 20) & 0x7FF) == 0x7FF;
    /* Both zeros match, since the sign bit is masked off here; -0.0 still prints its '-' from
       negative. */
    const int zero = (bits.words[1] & 0x7FFFFFFF) == 0 && bits.words[0] == 0;
    int precision =
        directive->precision == kNoPrecision ? kDefaultFloatPrecision : directive->precision;
    /* %.0g shows one significant digit, as %.1g does. */
    if (style == 'g' && precision == 0) precision = 1;

    /* The digits, rounded at the last place the conversion shows. */
    struct decimal number;
    const int fixed = style == 'f';
    /* %e rounds at precision+1 significant digits, %f at precision places after the point, and %g
       at precision significant digits. For the special texts, %f counts the '1' before the point
       as one more character. */
    const int places = style == 'e' ? precision + 1 : precision;
    if (special) {
        special_text(bits, &number);
        decimal_round_text(&number, fixed ? 1 + places : places);
    } else if (zero) {
        number.count = 0;
        number.exponent = 0;
    } else {
        union double_bits magnitude = bits;
        /* The sign bit is cleared so that decimal_from_double sees the magnitude; the sign is
           printed from negative. */
        magnitude.words[1] &= 0x7FFFFFFF;
        decimal_from_double(magnitude.value, fixed, places, &number);
    }

    /* %g is %e or %f by the exponent, without trailing zeros unless #. */
    const int exponent = number.count ? number.exponent : 0;
    int exponential = style == 'e';
    long fraction = precision;
    if (style == 'g') {
        /* With precision 6, 123456 (exponent 5) prints fixed and 1234567 (exponent 6) prints
           exponential. 0.0001 is fixed and 0.00001 exponential. */
        exponential = exponent < -4 || exponent >= precision;
        fraction = exponential ? precision - 1 : precision - 1 - exponent;
        if (!directive->alternate) {
            /* %g of 2.5 starts with fraction 5, then drops the zeros at places -5 to -2, leaving
               2.5. */
            while (fraction > 0 && (exponential ? digit_at_index(&number, fraction)
                                                : digit_at_place(&number, -fraction)) == '0') {
                --fraction;
            }
        }
    }

    /* # keeps the point even when no digit follows it. */
    const int point = fraction > 0 || directive->alternate;
    /* Fixed values below 1 print a single 0 before the point, and exponential ones always print
       exactly one leading digit. */
    const long top_place = exponential || exponent < 0 ? 0 : exponent;
    /* Negating as unsigned avoids signed overflow. */
    const unsigned exponent_magnitude = exponent < 0 ? 0u - (unsigned)exponent : (unsigned)exponent;
    char exponent_text[kIntegerDigits];
    int exponent_length = 0;
    if (exponential) {
        unsigned long long rest = exponent_magnitude;
        char reversed[kIntegerDigits];
        int count = 0;
        /* The exponent gets at least kExponentDigits digits: 5 gives 005, while 123 stays 123. */
        do {
            reversed[count++] = (char)('0' + divide_by_small(&rest, 10));
        } while (rest || count < kExponentDigits);
        /* The letter is lower-case e for %e and %g, and upper-case E for %E and %G. */
        exponent_text[exponent_length++] = conversion == 'e' || conversion == 'g' ? 'e' : 'E';
        exponent_text[exponent_length++] = exponent < 0 ? '-' : '+';
        while (count) exponent_text[exponent_length++] = reversed[--count];
    }

    struct field field = {sign_prefix(directive, negative), 0, 0, 0, 0};
    field.prefix_length = strlen(field.prefix);
    /* body_length must match exactly what the chunk writes below, or the padding comes out wrong.
       1.5 with %.2f is 1 + 1 + 2 = 4 characters. */
    field.body_length = (size_t)top_place + 1 + point + (size_t)fraction + exponent_length;
    /* Zero fill goes after the sign: %08.2f of -1.5 gives -0001.50. */
    field_open(sink, directive, &field, directive->zero);
    struct chunk chunk = {sink, 0, {0}};
    if (exponential) {
        chunk_put(&chunk, digit_at_index(&number, 0));
        if (point) chunk_put(&chunk, '.');
        for (long index = 1; index <= fraction; ++index) {
            chunk_put(&chunk, digit_at_index(&number, index));
        }
        for (int i = 0; i < exponent_length; ++i) chunk_put(&chunk, exponent_text[i]);
    } else {
        for (long place = top_place; place >= 0; --place) {
            chunk_put(&chunk, digit_at_place(&number, place));
        }
        if (point) chunk_put(&chunk, '.');
        for (long place = -1; place >= -fraction; --place) {
            chunk_put(&chunk, digit_at_place(&number, place));
        }
    }
    chunk_flush(&chunk);
    field_close(sink, directive, &field);
}

/* Directives. */

static int is_digit(char character) {
    return character >= '0' && character <= '9';
}

static int parse_count(const char** at) {
    int count = 0;
    /* Clamping after each digit keeps count at most 2^20 before the next multiplication, so the
       sum stays within int. */
    for (; is_digit(**at); ++*at) {
        count = count * 10 + (**at - '0');
        if (count > kFieldLimit) count = kFieldLimit;
    }
    return count;
}

static int clamped_field(int value) {
    return value > kFieldLimit ? kFieldLimit : value;
}

/* Reads the directive after its '%'; gives where the format goes on. */
static const char* parse_directive(const char* at, struct directive* directive,
                                   va_list* arguments) {
    /* Flags may come in any order and may repeat. */
    for (;; ++at) {
        if (*at == '-') {
            directive->left = 1;
        } else if (*at == '+') {
            directive->plus = 1;
        } else if (*at == ' ') {
            directive->space = 1;
        } else if (*at == '#') {
            directive->alternate = 1;
        } else if (*at == '0') {
            directive->zero = 1;
        } else {
            break;
        }
    }
    /* A '*' width takes its int before a '*' precision does, and both come before the value
       itself. */
    if (*at == '*') {
        ++at;
        const int width = va_arg(*arguments, int);
        /* A negative width from the arguments is the - flag and its magnitude. */
        if (width < 0) {
            directive->left = 1;
            /* The limit is checked before negating, so INT_MIN is never negated. */
            directive->width = width < -kFieldLimit ? kFieldLimit : -width;
        } else {
            directive->width = clamped_field(width);
        }
    } else {
        directive->width = parse_count(&at);
    }
    directive->precision = kNoPrecision;
    /* A '.' with no digits gives precision 0, so %.f prints no fraction. */
    if (*at == '.') {
        ++at;
        if (*at == '*') {
            ++at;
            const int precision = va_arg(*arguments, int);
            /* A negative precision from the arguments counts as none given. */
            directive->precision = precision < 0 ? kNoPrecision : clamped_field(precision);
        } else {
            directive->precision = parse_count(&at);
        }
    }
    directive->length = kLengthDefault;
    switch (*at) {
        case 'h':
            ++at;
            directive->length = kLengthShort;
            if (*at == 'h') {
                ++at;
                directive->length = kLengthChar;
            }
            break;
        case 'l':
            ++at;
            directive->length = kLengthLong;
            if (*at == 'l') {
                ++at;
                directive->length = kLengthLongLong;
            }
            break;
        case 'I':
            ++at;
            directive->length = kLength32;
            if (at[0] == '6' && at[1] == '4') {
                at += 2;
                directive->length = kLengthLongLong;
            } else if (at[0] == '3' && at[1] == '2') {
                at += 2;
            }
            break;
        case 'L':
            ++at;
            directive->length = kLengthDouble;
            break;
        case 'w':
            ++at;
            directive->length = kLengthWide;
            break;
        case 'j':
            ++at;
            directive->length = kLengthLongLong;
            break;
        case 'z':
        case 't':
            ++at;
            directive->length = kLength32;
            break;
        default:
            break;
    }
    /* At the end of the format the conversion is NUL and at stays on it, so the main loop stops
       there. */
    directive->conversion = *at;
    return *at ? at + 1 : at;
}

static void format_directive(struct format_sink* sink, struct directive* directive,
                             va_list* arguments) {
    switch (directive->conversion) {
        case 'd':
        case 'i': {
            const long long value = fetch_signed(arguments, directive->length);
            /* Negating through unsigned gives LLONG_MIN its magnitude of 2^63 without signed
               overflow. */
            const unsigned long long magnitude =
                value < 0 ? 0ull - (unsigned long long)value : (unsigned long long)value;
            format_integer(sink, directive, magnitude, value < 0);
            break;
        }
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            format_integer(sink, directive, fetch_unsigned(arguments, directive->length), 0);
            break;
        case 'p': {
            /* msvcrt's pointer: 8 upper-case hex digits. */
            const struct directive pointer = {.left = directive->left,
                                              .width = directive->width,
                                              .precision = kPointerDigits,
                                              .conversion = 'X'};
            /* Only - and the width carry over, and precision 8 zero-pads, so a pointer of 0x1A2B
               prints 00001A2B. */
            format_integer(sink, &pointer, (size_t)va_arg(*arguments, void*), 0);
            break;
        }
        case 'c':
        case 'C':
            format_character(sink, directive, arguments);
            break;
        case 's':
        case 'S':
            if (is_wide_text(directive)) {
                format_wide_text(sink, directive, va_arg(*arguments, const wchar_t*));
            } else {
                format_narrow_text(sink, directive, va_arg(*arguments, const char*));
            }
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'g':
        case 'G':
            format_floating(sink, directive, va_arg(*arguments, double));
            break;
        case 'n':
            /* It would write through a pointer the format chose. */
            stop_call("printf: %n is not supported");
        /* A format ending in a lone % prints nothing for it: "abc%" gives abc. */
        case 0:
            break; /* the format ended inside the directive */
        default:
            /* %% and any conversion msvcrt does not know: the character itself. */
            sink_write(sink, &directive->conversion, 1);
            break;
    }
}

int format_to_sink(struct format_sink* sink, const char* format, va_list arguments) {
    va_list remaining;
    /* Directives take their arguments through a pointer to this copy, so each one consumes its
       arguments in format order. */
    va_copy(remaining, arguments);
    const char* at = format;
    while (*at) {
        /* Plain text up to the next % goes out in one write. */
        if (*at != '%') {
            const char* run = at;
            while (*at && *at != '%') ++at;
            sink_write(sink, run, (size_t)(at - run));
            continue;
        }
        /* The directive is zeroed each time, since parse_directive sets a flag only when it sees
           it. */
        struct directive directive = {0};
        at = parse_directive(at + 1, &directive, &remaining);
        format_directive(sink, &directive, &remaining);
    }
    va_end(remaining);
    /* The count includes bytes a buffer had no room for, and becomes -1 once it would pass
       INT_MAX. */
    return sink->overflowed ? -1 : (int)sink->count;
}

void format_message(char* buffer, size_t size, const char* format, ...) {
    /* A size of 0 leaves the buffer untouched, not even a terminator. */
    if (size == 0) return;
    /* One byte less than size is offered, leaving room for the terminator after the last kept
       byte: a size of 8 holds at most 7 characters and the NUL. */
    struct format_sink sink = {buffer, size - 1, 0, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    format_to_sink(&sink, format, arguments);
    va_end(arguments);
    *sink.buffer = 0;
}

/* Unbounded, as the C library's: the caller's buffer must hold the whole output. */
int __cdecl sprintf(char* buffer, const char* format, ...) {
    /* A room of (size_t)-1 means no byte is dropped. The terminator is not counted in the return. */
    struct format_sink sink = {buffer, (size_t)-1, 0, 0, 0};
    va_list arguments;
    va_start(arguments, format);
    const int count = format_to_sink(&sink, format, arguments);
    va_end(arguments);
    *sink.buffer = 0;
    return count;
}
