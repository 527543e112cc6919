#include "system_io.h"

#include <windows.h>

namespace {

// At most this much a call: ReadFile and WriteFile count in DWORDs.
constexpr std::size_t kMostAtOnce = 1u << 20;

}  // namespace

long readInput(void* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer,
                  static_cast<DWORD>(size < kMostAtOnce ? size : kMostAtOnce), &got, nullptr)) {
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    return static_cast<long>(got);
}

long writeOutput(const void* data, std::size_t size) {
    DWORD put = 0;
    if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), data,
                   static_cast<DWORD>(size < kMostAtOnce ? size : kMostAtOnce), &put, nullptr)) {
        return -1;
    }
    return static_cast<long>(put);
}

// TerminateProcess, not ExitProcess: no library's entry routine runs on the way out.
void exitRunner(int status) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
    for (;;) Sleep(INFINITE);
}
