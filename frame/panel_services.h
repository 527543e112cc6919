/*
 * Gives a module a typed view of the host's service table, so that a call such as
 * panelServices()->elementsDraw reads the routine pointer at the byte offset where the host stores
 * it. The unnamed slots are arrays of untyped pointers that only hold each named slot at its
 * index. The static_asserts tie every named slot to byte 4 × index, so adding, dropping or
 * reordering a field fails to compile instead of calling the wrong routine.
 */
#pragma once
// The host's table of panel services as a module sees it: slot n is a routine pointer at
// byte 4 × n. Only the slots that modules call are named; the rest are the host's.

#include <cstddef>
#include <cstdint>

// Only pointers to these records appear here, so their definitions are not needed.
struct ElementBase;
struct GaugeHeader;
struct MouseArea;
struct VarBinding;

using ElementService = std::uint32_t(__stdcall*)(ElementBase* root);
using ElementValueService = std::uint32_t(__stdcall*)(ElementBase* root, std::uint32_t value);
using MouseAreasInstallService = std::uint32_t(__stdcall*)(MouseArea* areas, GaugeHeader* gauge,
                                                           std::uint32_t* imageInfoSecondWord);
using MouseAreasService = std::uint32_t(__stdcall*)(MouseArea* areas, GaugeHeader* gauge);
using VariableLookupService = std::uint32_t(__stdcall*)(VarBinding* binding);

struct PanelServices {
    // Twenty-four 4-byte slots put elementsQuery at 24 × 4 = 0x60.
    const void* slots0To23[24];
    ElementService elementsQuery;                // 24
    ElementValueService elementsInstall;         // 25
    ElementService elementsInitialize;           // 26
    ElementService elementsUpdate;               // 27
    ElementValueService elementsGenerate;        // 28
    ElementService elementsDraw;                 // 29
    const void* slot30;                          // 30: no module calls it
    ElementService elementsRelease;              // 31
    MouseAreasInstallService mouseAreasInstall;  // 32
    MouseAreasService mouseAreasRegister;        // 33
    MouseAreasService mouseAreasUnregister;      // 34
    // Five more slots put variableLookup at 40 × 4 = 0xa0.
    const void* slots35To39[5];
    VariableLookupService variableLookup;  // 40
};

// Each offset is 4 × slot. For example, elementsRelease is at 31 × 4 = 0x7c, and the gap from 0x74
// is slot30.
static_assert(offsetof(PanelServices, elementsQuery) == 0x60);
static_assert(offsetof(PanelServices, elementsInstall) == 0x64);
static_assert(offsetof(PanelServices, elementsInitialize) == 0x68);
static_assert(offsetof(PanelServices, elementsUpdate) == 0x6c);
static_assert(offsetof(PanelServices, elementsGenerate) == 0x70);
static_assert(offsetof(PanelServices, elementsDraw) == 0x74);
static_assert(offsetof(PanelServices, elementsRelease) == 0x7c);
static_assert(offsetof(PanelServices, mouseAreasInstall) == 0x80);
static_assert(offsetof(PanelServices, mouseAreasRegister) == 0x84);
static_assert(offsetof(PanelServices, mouseAreasUnregister) == 0x88);
static_assert(offsetof(PanelServices, variableLookup) == 0xa0);
