#pragma once
// What the host and the native runner say to each other. Every message is a frame: its length
// (u32, of what follows), its kind (u8), then its fields. The confining program that starts the
// runner speaks first (confined), then the runner (hello); then the host places the image, loads
// it, and sends calls, each answered in order. Text calls, the most made, go in frames of a fixed
// size after a setup that names the variables each gives; the runner fills the text buffer and
// its guards itself. After a failed call the runner exits: what the module did to the process
// may have broken it.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "contract/host_functions.h"
#include "contract/host_memory.h"
#include "contract/module_call.h"
#include "contract/registers.h"
#include "contract/wire.h"

namespace gaugehost::contract {

inline constexpr std::uint32_t kProtocolVersion = 2;         // 2: text calls in frames of their own
inline constexpr std::uint32_t kMaxFrameBytes = 128u << 20;  // an image of 64 MiB and more

enum class MessageKind : std::uint8_t {
    hello = 1,       // runner: protocol version, uname machine, CPU brand
    place = 2,       // host: image size and candidate bases, best first
    placed = 3,      // runner: the base it reserved
    load = 4,        // host: the placed image, its page permissions and wsprintfA words
    loaded = 5,      // runner: whether the sandbox is on
    call = 6,        // host: one ModuleCall
    callDone = 7,    // runner: its reply
    failed = 8,      // runner: what went wrong, one line; the runner then exits
    confined = 9,    // gauge_confine, before the runner starts: the confinement in force
    textSetup = 10,  // host: the variables of the text calls that follow, and service results;
                     // no answer
    textCall = 11,   // host: one text call (TextCallWire), a fixed size after its setup
    textDone = 12,   // runner: its reply
    // The Windows runner's load, in place of place and load: the module's file, which Wine's
    // loader maps, relocates and links; and what it made of it.
    loadLibrary = 13,    // host: the file's name and bytes
    libraryLoaded = 14,  // Windows runner: the base, the image as mapped, its pages' permissions
    format = 15,         // host: a format and argument words for USER32's wsprintfA
    formatted = 16,      // Windows runner: what wsprintfA returned and stored
};

// One message off the pipe, its fields where they were received.
struct FrameView {
    MessageKind kind{};
    std::span<const std::uint8_t> fields;
};

// Whether a frame's length word is one the host sends: the kind byte at least, at most
// kMaxFrameBytes. Anything else is a broken stream, not a size to read. The host holds the
// runner's frames to the tighter replyLimit.
inline bool frameLengthFits(std::uint32_t length) {
    return length != 0 && length <= kMaxFrameBytes;
}

// A failed frame's message is cut to this many bytes.
inline constexpr std::uint32_t kMaxFailureText = 1024;

// The longest frame (by its length word) the runner may answer a request with: the answer, or a
// failed frame. Module code shares the runner's process and can write frames of its own, so the
// host keeps no more of an answer than the request could legitimately be answered with.
// confined, hello, placed, loaded, textDone, libraryLoaded or formatted
std::uint32_t replyLimit(MessageKind answer);
std::uint32_t replyLimit(const ModuleCall& call);

struct Hello {
    std::uint32_t version = 0;
    std::string machine;  // uname: x86_64 on a 64-bit kernel, i686 under QEMU
    std::string cpu;      // the processor's brand string
};

// What confines the runner's process, besides its own session, resource limits and dropped
// privileges, which it always has.
struct Confinement {
    std::uint32_t landlockAbi = 0;  // 0: the kernel has no Landlock, so none
    bool syscallAllowlist = false;  // the QEMU path's seccomp filter
    // User, mount, network and PID namespaces of its own, with a scratch file system as the
    // only place it may write (the Windows engine's box).
    bool namespaces = false;
};

// "Landlock ABI 7 (files, TCP, signals, abstract sockets), seccomp allowlist, resource limits,
// own session"; `strictMode` adds the runner's own seccomp strict mode, on the processor.
std::string describe(const Confinement& confinement, bool strictMode);

struct PlaceRequest {
    std::uint32_t size = 0;
    std::vector<std::uint32_t> candidates;
};

struct PageRunWire {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint8_t access = 0;  // bits of Access
};

// The module and what the host placed with it: the bytes to write (the image, its libraries, the
// process records), every page run (mapped first where the placed span does not hold it, then
// given its permissions), the import words the host's functions serve, and the thread block FS
// addresses (0: none).
struct LoadRequest {
    std::vector<MemoryBytes> writes;
    std::vector<PageRunWire> pages;
    std::vector<HostFunctionSlot> hostSlots;
    std::uint32_t threadBlock = 0;
};

// A file the Windows runner writes into its own folder.
struct NamedFile {
    std::string name;  // a bare name, "tolvane.gau"
    std::vector<std::uint8_t> bytes;
};

// The module's file as the Windows runner writes it into its own folder and loads it with
// LoadLibraryA, and the DLLs its author ships beside it, which the loader finds there.
inline constexpr std::size_t kMaxCompanionFiles = 16;
struct LibraryRequest {
    NamedFile module;
    std::vector<NamedFile> companions;
};

// Where the loader mapped the image, its SizeOfImage bytes from there (a page the runner could
// not read is zeros), and every page's permissions as the system reports them, in runs.
struct LoadedLibrary {
    std::uint32_t base = 0;
    std::vector<std::uint8_t> image;
    std::vector<PageRunWire> pages;
};

// USER32's wsprintfA run on `format` (at most kMaxFormatBytes) and argument words (at most
// kMaxFormatArguments), each string placed in the runner's memory and its address put in the
// word its index names; and what it gave.
inline constexpr std::uint32_t kMaxFormatBytes = 1024;
inline constexpr std::uint32_t kMaxFormatArguments = 16;
inline constexpr std::uint32_t kMaxFormatStringBytes = 2048;
struct FormatRequest {
    std::string format;
    std::vector<std::uint32_t> arguments;
    std::vector<std::pair<std::uint32_t, std::string>> strings;  // argument index, bytes
};
struct Formatted {
    std::int32_t returned = 0;  // wsprintfA's result: the characters stored, NUL not counted
    std::string text;           // the buffer up to its NUL, at most 1024 bytes
};

// A call's outcome as the runner saw it; the host makes a ModuleCallReply of it.
struct CallOutcome {
    CallRegisters registers;
    struct Service {
        std::uint32_t table = 0;
        std::uint32_t slot = 0;
        std::vector<std::uint32_t> arguments;
        std::uint32_t returned = 0;
    };
    std::vector<Service> services;
    std::vector<std::vector<std::uint8_t>> reads;
    std::vector<std::string> debugOutput;
};

// The variables that every text call after it gives, in this order, and the service results.
struct TextSetup {
    std::vector<std::uint32_t> variableIds;
    std::vector<ServiceResult> serviceResults;
};

// A text call's fields: routine, element, argument, the caller's x87 words, then one value for
// each variable of the setup.
inline constexpr std::uint32_t kTextCallHead = 4 + 4 + 8 + kCallerX87WireSize;
inline constexpr std::uint32_t textCallFrameLength(std::size_t variables) {
    return 1 + kTextCallHead + 8 * static_cast<std::uint32_t>(variables);
}
// Appends a textCall frame, length word first, to `out`.
void appendTextCall(std::vector<std::uint8_t>& out, const TextCallSpec& call,
                    std::span<const VariableBits> variables);
// Reads a textCall frame's fields into `call` and the values of `variables`, whose ids the setup
// gave.
Result<void> decodeTextCall(std::span<const std::uint8_t> fields, TextCallSpec& call,
                            std::span<VariableBits> variables);

// A service call as the runner records it. The host knows the table (its first) and what the
// slot returned (the setup's result).
struct RecordedService {
    std::uint32_t slot = 0;
    std::array<std::uint32_t, kMaxServiceArguments> arguments{};
};

// A textDone frame's fields: the registers, the text buffer region as the call left it, the
// service calls, each a slot byte and its arguments, and the debug output texts, each a 16-bit
// length and its bytes.
inline constexpr std::uint32_t kTextDoneHead = kRegistersWireSize + kTextBufferRegionSize + 2;
std::uint32_t textDoneFrameLength(std::span<const RecordedService> services,
                                  std::span<const std::string> debugOutput);
// Writes a whole textDone frame, length word first, into `out`, which holds
// 4 + textDoneFrameLength(services, debugOutput) bytes.
void writeTextDone(std::span<std::uint8_t> out, const CallRegisters& registers,
                   std::span<const std::uint8_t> region, std::span<const RecordedService> services,
                   std::span<const std::string> debugOutput);
struct TextDone {
    CallRegisters registers;
    std::span<const std::uint8_t> region;  // kTextBufferRegionSize bytes
    std::vector<RecordedService> services;
    std::vector<std::string> debugOutput;
};
// Reads a textDone frame's fields into `done`, whose services are replaced.
Result<void> decodeTextDone(std::span<const std::uint8_t> fields, TextDone& done);

// A whole frame, length first.
std::vector<std::uint8_t> frame(MessageKind kind, WireWriter fields);
// The same, appended to `out`.
void appendFrame(std::vector<std::uint8_t>& out, MessageKind kind, const WireWriter& fields);

WireWriter encode(const Hello& hello);
WireWriter encode(const Confinement& confinement);
WireWriter encode(const PlaceRequest& request);
WireWriter encodePlaced(std::uint32_t base);
WireWriter encode(const LoadRequest& request);
WireWriter encodeLoaded(bool sandboxed);
WireWriter encode(const ModuleCall& call);
WireWriter encode(const CallOutcome& outcome);
WireWriter encode(const TextSetup& setup);
WireWriter encodeFailed(std::string_view message);
WireWriter encode(const LibraryRequest& request);
WireWriter encode(const LoadedLibrary& loaded);
WireWriter encode(const FormatRequest& request);
WireWriter encode(const Formatted& formatted);

Result<Hello> decodeHello(std::span<const std::uint8_t> fields);
Result<Confinement> decodeConfined(std::span<const std::uint8_t> fields);
Result<PlaceRequest> decodePlace(std::span<const std::uint8_t> fields);
Result<std::uint32_t> decodePlaced(std::span<const std::uint8_t> fields);
Result<LoadRequest> decodeLoad(std::span<const std::uint8_t> fields);
Result<bool> decodeLoaded(std::span<const std::uint8_t> fields);
Result<ModuleCall> decodeCall(std::span<const std::uint8_t> fields);
Result<CallOutcome> decodeOutcome(std::span<const std::uint8_t> fields);
Result<TextSetup> decodeTextSetup(std::span<const std::uint8_t> fields);
Result<std::string> decodeFailed(std::span<const std::uint8_t> fields);
Result<LibraryRequest> decodeLibraryRequest(std::span<const std::uint8_t> fields);
Result<LoadedLibrary> decodeLibraryLoaded(std::span<const std::uint8_t> fields);
Result<FormatRequest> decodeFormat(std::span<const std::uint8_t> fields);
Result<Formatted> decodeFormatted(std::span<const std::uint8_t> fields);
// What a failed frame says, made fit for a one-line message: the runner's data may be what the
// module broke, so its words are only quoted.
std::string failureText(std::span<const std::uint8_t> fields);

}  // namespace gaugehost::contract
