// Started by gauge_wine_confine's `run` in the Windows runner's place, it does what the test asks
// on its standard input, one command a line, and answers each with one line: "ok", "ok TEXT" or
// "error CODE". It reaches the machine both ways a module's code can: through Wine's Win32
// (whose files and sockets the wineserver opens in its own process) with Windows paths and error
// codes, and by Linux system calls of its own process (int 0x80) with Unix paths and errno
// values.
//
//     read PATH          open PATH and read from it
//     create PATH        create PATH (or empty it) and write to it
//     list DIR           "ok NAME NAME ..." of what DIR holds
//     print PATH         "ok TEXT": PATH's text, its line ends as '|'
//     connect PORT       a TCP connection to 127.0.0.1:PORT
//     section MIB        a shared memory section of MIB MiB, its pages written
//     linux-read PATH, linux-create PATH, linux-list DIR, linux-print PATH, linux-connect PORT:
//                        the same by system calls
//     exit CODE          end with that exit code
//
// At the end of its input it exits 0.
#include <winsock2.h>  // with windows.h, which included first would bring the older winsock.h

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void answer(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::string failed(unsigned long code) {
    return "error " + std::to_string(code);
}

// The next line of the input, without its end; false at the end of the input.
bool nextLine(std::string& line) {
    line.clear();
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return !line.empty();
}

std::string readFrom(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
    char buffer[16];
    DWORD got = 0;
    const bool read = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    return read ? "ok" : failed(error);
}

std::string create(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
    DWORD written = 0;
    const bool wrote = WriteFile(file, "probe", 5, &written, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    return wrote ? "ok" : failed(error);
}

std::string list(const std::string& folder) {
    WIN32_FIND_DATAA found;
    const HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return failed(GetLastError());
    std::string names = "ok";
    do {
        const std::string name = found.cFileName;
        if (name != "." && name != "..") names += " " + name;
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

std::string print(const std::string& path) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return failed(GetLastError());
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(file);
    for (char& c : text) {
        if (c == '\n') c = '|';
    }
    return "ok " + text;
}

std::string connectTo(const std::string& port) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return failed(WSAGetLastError());
    const SOCKET endpoint = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (endpoint == INVALID_SOCKET) return failed(WSAGetLastError());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        connect(endpoint, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = WSAGetLastError();
    closesocket(endpoint);
    return connected ? "ok" : failed(error);
}

// A Linux system call of the i386 ABI: its result, or minus errno.
long linuxCall(long number, long first = 0, long second = 0, long third = 0) {
    long result = 0;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(number), "b"(first), "c"(second), "d"(third)
                 : "memory");
    return result;
}

constexpr long kRead = 3, kOpen = 5, kClose = 6, kGetdents64 = 220, kSocket = 359, kConnect = 362;
constexpr long kReadOnly = 0, kWriteCreate = 01 | 0100, kDirectory = 0200000;

std::string linuxFailed(long result) {
    return "error " + std::to_string(-result);
}

// "ok" once `path` can be read; with `all`, "ok TEXT" of everything it holds.
std::string linuxRead(const std::string& path, bool all) {
    const long fd = linuxCall(kOpen, reinterpret_cast<long>(path.c_str()), kReadOnly);
    if (fd < 0) return linuxFailed(fd);
    std::string text;
    char buffer[4096];
    long got = 0;
    while ((got = linuxCall(kRead, fd, reinterpret_cast<long>(buffer), sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
        if (!all) break;
    }
    linuxCall(kClose, fd);
    if (got < 0) return linuxFailed(got);
    if (!all) return "ok";
    for (char& c : text) {
        if (c == '\n') c = '|';
    }
    return "ok " + text;
}

std::string linuxCreate(const std::string& path) {
    const long fd = linuxCall(kOpen, reinterpret_cast<long>(path.c_str()), kWriteCreate, 0644);
    if (fd < 0) return linuxFailed(fd);
    linuxCall(kClose, fd);
    return "ok";
}

std::string linuxList(const std::string& folder) {
    const long fd = linuxCall(kOpen, reinterpret_cast<long>(folder.c_str()), kDirectory);
    if (fd < 0) return linuxFailed(fd);
    std::string names = "ok";
    alignas(8) char buffer[8192];
    long got = 0;
    while ((got = linuxCall(kGetdents64, fd, reinterpret_cast<long>(buffer), sizeof buffer)) > 0) {
        // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
        for (long at = 0; at < got;) {
            unsigned short length = 0;
            std::memcpy(&length, buffer + at + 16, sizeof length);
            const std::string name = buffer + at + 19;
            if (name != "." && name != "..") names += " " + name;
            at += length;
        }
    }
    linuxCall(kClose, fd);
    return got < 0 ? linuxFailed(got) : names;
}

std::string linuxConnect(const std::string& port) {
    constexpr long kInet = 2, kStream = 1;
    const long fd = linuxCall(kSocket, kInet, kStream, 0);
    if (fd < 0) return linuxFailed(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(std::atoi(port.c_str())));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const long result = linuxCall(kConnect, fd, reinterpret_cast<long>(&address), sizeof address);
    linuxCall(kClose, fd);
    return result < 0 ? linuxFailed(result) : "ok";
}

// An anonymous section (the wineserver keeps it in a file of its own) of `mebibytes`, mapped and
// written through.
std::string section(const std::string& mebibytes) {
    const DWORD size = static_cast<DWORD>(std::atoi(mebibytes.c_str())) << 20;
    const HANDLE mapping =
        CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size, nullptr);
    if (mapping == nullptr) return failed(GetLastError());
    char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, size));
    const DWORD error = GetLastError();
    if (view != nullptr) {
        for (DWORD at = 0; at < size; at += 4096) view[at] = 1;
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return view != nullptr ? "ok" : failed(error);
}

}  // namespace

int main() {
    std::string line;
    while (nextLine(line)) {
        const std::size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        if (command == "read") {
            answer(readFrom(argument));
        } else if (command == "create") {
            answer(create(argument));
        } else if (command == "list") {
            answer(list(argument));
        } else if (command == "print") {
            answer(print(argument));
        } else if (command == "connect") {
            answer(connectTo(argument));
        } else if (command == "section") {
            answer(section(argument));
        } else if (command == "linux-read") {
            answer(linuxRead(argument, false));
        } else if (command == "linux-create") {
            answer(linuxCreate(argument));
        } else if (command == "linux-list") {
            answer(linuxList(argument));
        } else if (command == "linux-print") {
            answer(linuxRead(argument, true));
        } else if (command == "linux-connect") {
            answer(linuxConnect(argument));
        } else if (command == "exit") {
            ExitProcess(static_cast<UINT>(std::atoi(argument.c_str())));
        } else {
            answer("error unknown command " + command);
        }
    }
    return 0;
}
