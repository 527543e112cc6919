#pragma once
// The seven gauge routines. Each forwards the host's call to the matching element service
// with the gauge's root element and returns whatever that service returned. The mouse-area
// form of install and release also brings the gauge's mouse areas in and out.

#include <cstdint>

#include "gauge_records.h"
#include "module_frame.h"

namespace frame {

// gaugeQuery alone finds the root element through its header.
template <GaugeHeader* header>
std::uint32_t __stdcall gaugeQuery() {
    return panelServices()->elementsQuery(header->elementRoots[0]);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeInstall(std::uint32_t value) {
    return panelServices()->elementsInstall(rootElements[0], value);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeInitialize() {
    return panelServices()->elementsInitialize(rootElements[0]);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeUpdate() {
    return panelServices()->elementsUpdate(rootElements[0]);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeGenerate(std::uint32_t value) {
    return panelServices()->elementsGenerate(rootElements[0], value);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeDraw() {
    return panelServices()->elementsDraw(rootElements[0]);
}

template <ElementBase** rootElements>
std::uint32_t __stdcall gaugeRelease() {
    return panelServices()->elementsRelease(rootElements[0]);
}

// Mouse areas go in after the elements: the host's record behind the root bitmap's
// imageInfo exists only once elementsInstall has returned.
template <ElementBase** rootElements, BitmapElement* rootBitmap, MouseArea* mouseAreas,
          GaugeHeader* header>
std::uint32_t __stdcall gaugeInstallWithMouseAreas(std::uint32_t value) {
    panelServices()->elementsInstall(rootElements[0], value);
    panelServices()->mouseAreasInstall(mouseAreas, header, &rootBitmap->imageInfo[1]);
    return panelServices()->mouseAreasRegister(mouseAreas, header);
}

// ...and come out before them.
template <ElementBase** rootElements, MouseArea* mouseAreas, GaugeHeader* header>
std::uint32_t __stdcall gaugeReleaseWithMouseAreas() {
    panelServices()->mouseAreasUnregister(mouseAreas, header);
    return panelServices()->elementsRelease(rootElements[0]);
}

}  // namespace frame
