/* A gauge that draws with GDI, which the Windows engine provides and the others do not: it makes
   and frees a brush and a pen in each text, and takes a stock brush; it shows variable 86 as a
   whole number of at least three digits, after "G" when all three were given, else after "!". */
#include <stdio.h>
#include <windows.h>

#include "gauge_author.h"

static double __stdcall brushShown(double value) {
    HBRUSH brush = CreateSolidBrush(RGB(255, 0, 0));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    const int made = brush != NULL && pen != NULL && GetStockObject(BLACK_BRUSH) != NULL;
    snprintf(text.textBuffer, 12, "%c%03d", made ? 'G' : '!', (int)value);
    if (pen != NULL) DeleteObject(pen);
    if (brush != NULL) DeleteObject(brush);
    return value;
}

SIMPLE_GAUGE("gdi_drawing", 86, 4, brushShown);
