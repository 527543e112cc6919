/*
 * Loads a module the host sends and runs USER32's wsprintfA for it, reporting each result as a
 * frame. loadLibrary decodes the request, checks each file name with plainFileName, writes the
 * companions and then the module into the folder from ownFolder, and hands the module's path to
 * the system loader. mappedImage then reads the loaded image back: the header gives its size, and
 * a VirtualQuery walk gives its page runs, whose protections accessOf turns into the contract's
 * access bits. Every failure ends the runner through failAndExit, with systemMessage naming the
 * system's error.
 */
#include "library.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "channel.h"
#include "common/hex.h"
#include "contract/access.h"
#include "contract/runner_protocol.h"
#include "process_memory.h"

namespace {

using namespace gaugehost;
using contract::MessageKind;

// Gives "error N (text)", where text is the system's message with trailing newlines, spaces and
// periods trimmed; when FormatMessageA finds no message, length is 0 and only "error N" remains.
std::string systemMessage(DWORD error) {
    char text[256] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return "error " + std::to_string(error) + (message.empty() ? "" : " (" + message + ")");
}

// A bare file name the host gave: no folder, no drive, nothing the system reads as a device.
bool plainFileName(const std::string& name) {
    // Rejects empty names, names over 64 characters, "." and "..", separators, drive colons and
    // wildcards, and any space, control byte or byte of 0x7F and up (a signed char makes bytes of
    // 0x80 and up negative, so they fail too).
    return !name.empty() && name.size() <= 64 && name != "." && name != ".." &&
           name.find_first_of("\\/:*?\"<>|") == std::string::npos &&
           std::ranges::all_of(name, [](char c) { return c > ' ' && c < 0x7F; });
}

// C:\gaugehost\PID: the runner's own folder, made if need be.
std::string ownFolder() {
    const std::string top = "C:\\gaugehost";
    // A failure here is not checked: if the top folder cannot be made, making the per-process
    // folder below fails and is reported. A folder that already exists is accepted.
    CreateDirectoryA(top.c_str(), nullptr);
    const std::string folder = top + "\\" + std::to_string(GetCurrentProcessId());
    if (!CreateDirectoryA(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        failAndExit("runner: cannot make " + folder + ": " + systemMessage(GetLastError()));
    }
    return folder;
}

void writeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    // CREATE_ALWAYS replaces a file of the same name, and share mode 0 keeps anything else from
    // opening it while it is written.
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        failAndExit("runner: cannot create " + path + ": " + systemMessage(GetLastError()));
    }
    DWORD written = 0;
    const bool complete =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
        written == bytes.size();
    // Read before CloseHandle, which may change the last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!complete) failAndExit("runner: cannot write " + path + ": " + systemMessage(error));
}

std::uint8_t accessOf(DWORD protection) {
    using contract::Access;
    const auto bits = [](Access access) { return static_cast<std::uint8_t>(access); };
    // Only the low byte holds the base protection; modifiers such as PAGE_GUARD lie above it and
    // are dropped, so PAGE_READWRITE | PAGE_GUARD gives read and write. PAGE_NOACCESS and any
    // other value give 0.
    switch (protection & 0xFF) {
        case PAGE_READONLY:
            return bits(Access::read);
        case PAGE_READWRITE:
        case PAGE_WRITECOPY:
            return bits(Access::read) | bits(Access::write);
        case PAGE_EXECUTE:
            return bits(Access::execute);
        case PAGE_EXECUTE_READ:
            return bits(Access::read) | bits(Access::execute);
        case PAGE_EXECUTE_READWRITE:
        case PAGE_EXECUTE_WRITECOPY:
            return bits(Access::read) | bits(Access::write) | bits(Access::execute);
        default:
            return 0;
    }
}

// The image as mapped from `base`: SizeOfImage bytes, as its headers there say, and its pages'
// permissions in runs.
contract::LoadedLibrary mappedImage(std::uint32_t base) {
    contract::LoadedLibrary loaded{.base = base, .image = {}, .pages = {}};
    const auto* bytes = static_cast<const std::uint8_t*>(at(base));
    std::uint32_t headers = 0;
    std::uint32_t size = 0;
    // Offset 0x3C of the DOS header holds the offset of the PE signature; 0x50 past that signature
    // is SizeOfImage.
    std::memcpy(&headers, bytes + 0x3C, 4);
    std::memcpy(&size, bytes + headers + 0x50, 4);  // the optional header's SizeOfImage
    loaded.image.assign(size, 0);
    // Each pass records one run, from address to the end of its region; if VirtualQuery fails, the
    // walk stops and the rest of the image stays zero and unlisted.
    for (std::uint32_t address = base; address < base + size;) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at(address), &region, sizeof region) == 0) break;
        // Worked in 64 bits so that region base plus size cannot wrap, then clipped to the image's
        // end, since the last region may reach past it.
        const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            addressOf(region.BaseAddress) + region.RegionSize, base + size));
        // Reserved or free pages get no access, so their bytes stay zero.
        const std::uint8_t access = region.State == MEM_COMMIT ? accessOf(region.Protect) : 0;
        if (access & static_cast<std::uint8_t>(contract::Access::read)) {
            std::memcpy(loaded.image.data() + (address - base), at(address), end - address);
        }
        loaded.pages.push_back({address, end - address, access});
        address = end;
    }
    return loaded;
}

}  // namespace

void loadLibrary(std::span<const std::uint8_t> fields) {
    auto request = contract::decodeLibraryRequest(fields);
    if (!request) failAndExit("runner: " + request.error().message);
    const std::string folder = ownFolder();
    const auto put = [&](const contract::NamedFile& file) {
        if (!plainFileName(file.name)) {
            failAndExit("runner: '" + file.name + "' is not a plain file name");
        }
        writeFile(folder + "\\" + file.name, file.bytes);
        return folder + "\\" + file.name;
    };
    // Companions are written first, so they are present when the loader resolves the module's
    // imports.
    for (const contract::NamedFile& companion : request->companions) put(companion);
    const std::string path = put(request->module);
    // The module's own folder first for what it imports: its author's DLLs beside it.
    const HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        failAndExit("the system's loader refused the module: LoadLibraryA gave " +
                    systemMessage(GetLastError()));
    }
    // The HMODULE is the address the image was loaded at, which serves as its base.
    writeFrame(MessageKind::libraryLoaded,
               contract::encode(mappedImage(addressOf(reinterpret_cast<const void*>(module)))));
}

void format(std::span<const std::uint8_t> fields) {
    auto request = contract::decodeFormat(fields);
    if (!request) failAndExit("runner: " + request.error().message);
    using Wsprintf = int(__cdecl*)(char*, const char*, ...);
    // Looked up once per process. If USER32 or its export is missing, the pointer stays null and
    // the check below ends the runner.
    static const auto wsprintf = reinterpret_cast<Wsprintf>(
        reinterpret_cast<void*>(GetProcAddress(LoadLibraryA("user32.dll"), "wsprintfA")));
    if (wsprintf == nullptr) failAndExit("runner: USER32 has no wsprintfA");
    static_assert(contract::kMaxFormatArguments == 16, "the call below passes 16 words");
    std::uint32_t words[contract::kMaxFormatArguments] = {};
    // The argument words go into a zero-filled array, so any word the request leaves out is passed
    // as 0.
    std::ranges::copy(request->arguments, words);
    static char strings[contract::kMaxFormatArguments][contract::kMaxFormatStringBytes + 1];
    // String i goes into slot i, NUL-terminated, and its address replaces the argument word at its
    // index.
    for (std::size_t i = 0; i < request->strings.size(); ++i) {
        const auto& [index, text] = request->strings[i];
        std::memcpy(strings[i], text.data(), text.size());
        strings[i][text.size()] = '\0';
        words[index] = addressOf(strings[i]);
    }
    char buffer[1024] = {};
    // wsprintfA takes what the format asks for; the words past them are never read.
    const int returned =
        wsprintf(buffer, request->format.c_str(), words[0], words[1], words[2], words[3], words[4],
                 words[5], words[6], words[7], words[8], words[9], words[10], words[11], words[12],
                 words[13], words[14], words[15]);
    // wsprintfA's count is clamped to 0..1024 to take the text from buffer, while the unclamped
    // value goes back; for example, 12 returned sends 12 bytes and 12.
    const auto length = static_cast<std::size_t>(std::clamp(returned, 0, 1024));
    writeFrame(MessageKind::formatted,
               contract::encode(contract::Formatted{returned, std::string(buffer, length)}));
}
