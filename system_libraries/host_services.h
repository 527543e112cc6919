/* The host's services to our system libraries, imported from GAUGEHOST.dll. */
#ifndef GAUGEHOST_HOST_SERVICES_H
#define GAUGEHOST_HOST_SERVICES_H

/* Adds `text` (up to its NUL, at most 4095 bytes) to the call's debug output. */
__declspec(dllimport) void __stdcall HostOutput(const char* text);
/* Ends the call in progress with `why` (at most 255 bytes) as its error; never returns. */
__declspec(dllimport) __attribute__((noreturn)) void __stdcall HostStop(const char* why);

/* Gives the whole pages of [address, address + size), which lie in the images the host mapped,
   the permissions in `access` (1 read, 2 write, 4 execute); nonzero when done. */
__declspec(dllimport) int __stdcall HostProtect(void* address, unsigned size, unsigned access);

#endif
