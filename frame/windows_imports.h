#pragma once
// The module's one import: USER32.dll!wsprintfA.

extern "C" __declspec(dllimport) int __cdecl wsprintfA(char* buffer, const char* format, ...);
