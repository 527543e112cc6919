/* The "C" locale, the only one there is, and the locale's time formatting, which is left out. */
#include "msvcrt_internal.h"

/* Provides only the "C" locale. setlocale accepts a valid category with NULL, "" or "C" and
   returns one shared name, localeconv returns one static table, and the time formatters write
   nothing and return 0. */
int __mb_cur_max = 1;

enum { kLastCategory = 5 }; /* LC_ALL 0 ... LC_TIME 5 */

static char c_locale_name[] = "C";

/* The wide fields follow ten 4-byte pointers and eight chars on the 32-bit target: 40 + 8 = 48. */
_Static_assert(__builtin_offsetof(struct lconv, _W_decimal_point) == 48,
               "struct lconv as <locale.h> lays it out");

char* __cdecl setlocale(int category, const char* locale) {
    if (category < 0 || category > kLastCategory) return NULL;
    /* A NULL query, the environment's locale ("") and "C" all come to the one locale. */
    if (!locale || locale[0] == 0 || (locale[0] == 'C' && locale[1] == 0)) return c_locale_name;
    /* Any other name, such as "fr", is refused and changes nothing. */
    return NULL;
}

static char decimal_point[] = ".";
static char no_text[] = "";
static wchar_t wide_decimal_point[] = L".";
static wchar_t no_wide_text[] = L"";

/* CHAR_MAX marks each numeric field as not available, as C's "C" locale has it. */
static struct lconv c_conventions = {
    .decimal_point = decimal_point,
    .thousands_sep = no_text,
    .grouping = no_text,
    .int_curr_symbol = no_text,
    .currency_symbol = no_text,
    .mon_decimal_point = no_text,
    .mon_thousands_sep = no_text,
    .mon_grouping = no_text,
    .positive_sign = no_text,
    .negative_sign = no_text,
    .int_frac_digits = CHAR_MAX,
    .frac_digits = CHAR_MAX,
    .p_cs_precedes = CHAR_MAX,
    .p_sep_by_space = CHAR_MAX,
    .n_cs_precedes = CHAR_MAX,
    .n_sep_by_space = CHAR_MAX,
    .p_sign_posn = CHAR_MAX,
    .n_sign_posn = CHAR_MAX,
    ._W_decimal_point = wide_decimal_point,
    ._W_thousands_sep = no_wide_text,
    ._W_int_curr_symbol = no_wide_text,
    ._W_currency_symbol = no_wide_text,
    ._W_mon_decimal_point = no_wide_text,
    ._W_mon_thousands_sep = no_wide_text,
    ._W_positive_sign = no_wide_text,
    ._W_negative_sign = no_wide_text,
};

/* Every call returns the same table, so callers get no copy of their own. */
struct lconv* __cdecl localeconv(void) {
    return &c_conventions;
}

/* Times are not formatted: the result is 0, as for too small a buffer, and nothing is written. */
size_t __cdecl strftime(char* buffer, size_t size, const char* format, const struct tm* time) {
    (void)buffer;
    (void)size;
    (void)format;
    (void)time;
    return 0;
}

size_t __cdecl wcsftime(wchar_t* buffer, size_t size, const wchar_t* format,
                        const struct tm* time) {
    (void)buffer;
    (void)size;
    (void)format;
    (void)time;
    return 0;
}
