/* A hostile gauge for serve: a plain gauge of 512 x 512 pixels, whose pictures at the largest
   scales are tens of millions of pixels each. Many asked for at once must not queue their memory
   and time behind each other. */
#include "gauge_author.h"

static double __stdcall shown(double value) {
    text.textBuffer[0] = 'L';
    text.textBuffer[1] = 0;
    return value;
}

SIMPLE_GAUGE("hostile_large_picture", 86, 4, shown);
