/* A gauge module as an author writes one with an ordinary C or C++ compiler and its runtime:
   the records in the layouts the panel host reads, declared for the compiler, and the routines
   that forward each of the host's calls to its services table. A gauge defines its text
   routine, then SIMPLE_GAUGE(...) for the rest: one background bitmap, one text element. These
   are test material, written apart from the shipped gauges' frame on purpose. */
#ifndef GAUGE_AUTHOR_H
#define GAUGE_AUTHOR_H

#include <stdint.h>

#ifdef __cplusplus
/* SIMPLE_GAUGE puts this only on ImportTable and Linkage, the two records exported from the
   module. Every other record is reached through pointers in them. */
#define GAUGE_EXPORT __declspec(dllexport) /* a global variable keeps its C name */
/* Lets the size checks below compile as both C++ and C11. */
#define GAUGE_STATIC_ASSERT static_assert
#else
#define GAUGE_EXPORT __declspec(dllexport)
#define GAUGE_STATIC_ASSERT _Static_assert
#endif

#pragma pack(push, 4)

/* Declared ahead because the header and its elements point at each other: elementRoots leads to
   elements, and each element's gauge field leads back. The typedef also spares C the struct
   keyword. */
typedef struct GaugeHeader GaugeHeader;
typedef struct ElementBase ElementBase;

/* SIMPLE_GAUGE fills it with an id, an empty start and stop routine, zeros, and a gauges list of
   its one header followed by a null end. That comes to 4 + 4 + 4 + 12 + 8 = 32 bytes with 4-byte
   pointers. */
typedef struct {
    uint32_t moduleId;
    void(__stdcall* moduleStart)(void);
    void(__stdcall* moduleStop)(void);
    uint32_t moduleFlags, modulePriority, moduleVersion;
    GaugeHeader* gauges[2];
} LinkageRecord;

/* ImportTable ends with an all-zero entry. servicePointer is built as null, and GAUGE_SERVICE
   indexes it, so the forwarding routines work only once it has been set to the services table. */
typedef struct {
    uint32_t serviceId;
    void** servicePointer;
} ImportEntry;

/* Each routine pointer is filled by SIMPLE_GAUGE with a function that forwards to a service slot,
   passing the root element. The reserved fields are named after their byte offsets: 12 bytes, then
   7 pointers, reach 40; five words reach 60; seven more make 88. */
struct GaugeHeader {
    uint32_t headerVersion;
    const char* gaugeName;
    ElementBase** elementRoots;
    uint32_t(__stdcall* gaugeQuery)(void);
    uint32_t(__stdcall* gaugeInstall)(uint32_t);
    uint32_t(__stdcall* gaugeInitialize)(void);
    uint32_t(__stdcall* gaugeUpdate)(void);
    uint32_t(__stdcall* gaugeGenerate)(uint32_t);
    uint32_t(__stdcall* gaugeDraw)(void);
    uint32_t(__stdcall* gaugeRelease)(void);
    uint32_t reserved40, nominalWidth, nominalHeight, adjustX, adjustY;
    uint32_t reserved60[7];
};

/* With pack(4), value sits at offset 12 rather than 16, so a binding is 28 bytes and the three in
   a text element take 84. */
typedef struct {
    uint32_t varId, varPointer, varType;
    double value;
    uint8_t priorValue[8];
} VarBinding;

/* 60 bytes: two words, three pairs of 8 bytes, four pointers and three flag words. In SIMPLE_GAUGE
   the background is the root, and its nextElements is a null-ended list holding the text element.
   Each element's gauge points back to the header. */
struct ElementBase {
    uint32_t elementKind, resourceId;
    int32_t position[2], previousPosition[2], offset[2];
    GaugeHeader* gauge;
    ElementBase* previousElement;
    ElementBase** nextElements;
    void* failureRules;
    uint32_t imageFlags, instrumentFlags, reservedFlags;
};

/* 60 bytes of base plus a pointer and four reserved words give 80. */
typedef struct {
    ElementBase base;
    uint32_t* imageInfo;
    uint32_t reserved64[4];
} BitmapElement;

/* The reserved names are also byte offsets: the base and three bindings end at 144, the callback
   sits at 180 and the buffer at 184. textBuffer is built as null, while the text routines copy
   into it, so it must point to storage before the callback runs. charCount takes SIMPLE_GAUGE's
   digits. */
typedef struct {
    ElementBase base;
    VarBinding sources[3];
    uint32_t reserved144[9];
    double(__stdcall* textCallback)(double);
    char* textBuffer;
    uint32_t reserved188;
    int32_t boxSize[2];
    uint32_t reserved200[2];
    uint32_t textColor, backColor, highlightColor;
    uint32_t reserved220[7];
    char fontName[32];
    uint32_t fontWeight, fontCharset, textFormat, charCount;
    uint32_t reserved296[4];
} TextElement;

#pragma pack(pop)

/* These sizes hold only with 4-byte pointers and pack(4), and they fail the build if the layouts
   drift. */
GAUGE_STATIC_ASSERT(sizeof(LinkageRecord) == 32, "Linkage is 32 bytes");
GAUGE_STATIC_ASSERT(sizeof(GaugeHeader) == 88, "a gauge header is 88 bytes");
GAUGE_STATIC_ASSERT(sizeof(BitmapElement) == 80, "a bitmap element is 80 bytes");
GAUGE_STATIC_ASSERT(sizeof(TextElement) == 312, "a text element is 312 bytes");

/* The gauge's records, which refer to each other; the text routine writes into the text
   element's buffer. */
extern GaugeHeader gaugeHeader;
/* Defined by SIMPLE_GAUGE. Declared here because roots and children take these addresses before
   the definitions appear, and a text routine written above the macro writes text.textBuffer. */
extern BitmapElement background;
extern TextElement text;

/* The host's services table: slot n at 4 n. */
#define GAUGE_SERVICE(slot, type) ((type)(ImportTable[0].servicePointer[slot]))

/* The rest of a gauge of one text element (`textRoutine`, showing variable `variable` in `digits`
   characters at least) on a background bitmap (resource 0x1000) of the build's size. */
#define SIMPLE_GAUGE(name, variable, digits, textRoutine)                                          \
    GAUGE_EXPORT ImportEntry ImportTable[2] = {{0x0F, 0}, {0, 0}};                                 \
    static ElementBase* children[2] = {&text.base, 0};                                             \
    static ElementBase* roots[1] = {&background.base};                                             \
    static uint32_t __stdcall forward1(uint32_t slot) {                                            \
        return GAUGE_SERVICE(slot, uint32_t(__stdcall*)(ElementBase*))(roots[0]);                  \
    }                                                                                              \
    static uint32_t __stdcall forward2(uint32_t slot, uint32_t value) {                            \
        return GAUGE_SERVICE(slot, uint32_t(__stdcall*)(ElementBase*, uint32_t))(roots[0], value); \
    }                                                                                              \
    static uint32_t __stdcall gaugeQuery(void) { return forward1(24); }                           \
    static uint32_t __stdcall gaugeInstall(uint32_t value) { return forward2(25, value); }         \
    static uint32_t __stdcall gaugeInitialize(void) { return forward1(26); }                      \
    static uint32_t __stdcall gaugeUpdate(void) { return forward1(27); }                          \
    static uint32_t __stdcall gaugeGenerate(uint32_t value) { return forward2(28, value); }        \
    static uint32_t __stdcall gaugeDraw(void) { return forward1(29); }                            \
    static uint32_t __stdcall gaugeRelease(void) { return forward1(31); }                         \
    static void __stdcall moduleNothing(void) {}                                                   \
    GaugeHeader gaugeHeader = {                                                             \
        610, name, roots, gaugeQuery, gaugeInstall, gaugeInitialize, gaugeUpdate,                  \
        gaugeGenerate, gaugeDraw, gaugeRelease, 0, 100, 0, 0, 0, {0}};                             \
    BitmapElement background = {                                                            \
        {0, 0x1000, {0, 0}, {0, 0}, {0, 0}, &gaugeHeader, 0, children, 0, 0, 0, 0}, 0, {0}};       \
    TextElement text = {                                                                    \
        {2, 0xFFFFFFFF, {0, 0}, {0, 0}, {0, 0}, &gaugeHeader, 0, 0, 0, 6, 0, 0},                   \
        {{variable, 0, 0, 0.0, {0}}, {0, 0, 0, 0.0, {0}}, {0, 0, 0, 0.0, {0}}},                   \
        {0},                                                                                       \
        textRoutine,                                                                               \
        0,                                                                                         \
        0,                                                                                         \
        {GAUGE_WIDTH, GAUGE_HEIGHT},                                                               \
        {0},                                                                                       \
        0x0000FFFF,                                                                                \
        0,                                                                                         \
        0x005C5C5C,                                                                                \
        {0},                                                                                       \
        "Courier New",                                                                             \
        400,                                                                                       \
        1,                                                                                         \
        0x25,                                                                                      \
        digits,                                                                                    \
        {0}};                                                                                      \
    GAUGE_EXPORT LinkageRecord Linkage = {0x13, moduleNothing, moduleNothing, 0, 0, 0,             \
                                          {&gaugeHeader, 0}}

#endif
