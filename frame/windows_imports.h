#pragma once
// The module's one import: USER32.dll!wsprintfA.

extern "C" __declspec(dllimport) int __cdecl wsprintfA(char* buffer, const char* format, ...);

// Its slot in the import address table, as assembly names it (`call *` this).
#define WSPRINTFA_IMPORT_SLOT "__imp__wsprintfA"
