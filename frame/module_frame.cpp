#include "module_frame.h"

extern "C" {

constinit ImportEntry ImportTable[2] = {
    {.serviceId = panelServicesId, .servicePointer = nullptr},
    {.serviceId = 0, .servicePointer = nullptr},
};

}  // extern "C"

void __stdcall moduleStart() {}

void __stdcall moduleStop() {}

// The library entry routine: accepts every notification, does nothing else.
extern "C" int __stdcall libraryEntry(void* /*instance*/, std::uint32_t /*reason*/,
                                      void* /*reserved*/) {
    return 1;
}
