#pragma once
// Help that belongs to the tool as a whole: the paragraphs several subcommands share, what its
// exit statuses mean, and its version.

#include <string>
#include <vector>

namespace gaugehost::cli {

inline constexpr const char* kValueForms =
    "VALUE: a decimal or scientific number (150, -0.5, 1e3), nan, inf or -inf, or 0x and 1 to 16\n"
    "hex digits taken as the raw bits of the 64-bit float (0x7ff8000000000001: a NaN with\n"
    "payload 1). Variables not set read 0.";

inline constexpr const char* kWarnings =
    "Warnings (on standard error) name each --var or scenario column that the gauge never\n"
    "reads, with the variables it reads: its text element's sources and those its routines\n"
    "fetch through variableLookup, as its calls show them; render and play also name a\n"
    "readout wider than its text box, drawn cut at both edges as the host draws it, with how\n"
    "many of its characters the box shows whole. --strict makes every warning an error\n"
    "(exit 2).";

inline constexpr const char* kEngines =
    "--engine native runs the module's code in the native runner instead of the emulator: on\n"
    "this processor where the kernel runs 32-bit programs, else under qemu-i386; --engine qemu\n"
    "under qemu-i386 always. The runner is confined (its own session, resource limits, no\n"
    "privileges, Landlock; under QEMU a seccomp allowlist, on the processor seccomp's strict\n"
    "mode); the output names the engine and its confinement. Under QEMU on a kernel without\n"
    "Landlock it is refused unless --without-landlock says to run it with files and TCP open to\n"
    "the module ($GAUGEHOST_RUNNER names another runner program). --engine windows runs it in\n"
    "the Windows runner under Wine: Wine's loader maps and links the module, Wine's USER32\n"
    "formats its text, and everything runs in a box of its own (namespaces, a scratch copy of\n"
    "the Wine prefix that is made once in ~/.cache/gaugehost, Landlock, resource limits).";

inline constexpr const char* kPictureCheck =
    "--expect PICTURE.png compares the picture drawn (as -o writes it, at --scale) with\n"
    "PICTURE.png pixel by pixel, their top-left corners aligned: more differing pixels than\n"
    "--max-diff-pixels (default 0) is a failed check, said in one line with the number, the\n"
    "tolerance and the first differing pixel. A picture of another size differs in every pixel\n"
    "that only one of them has. --diff OUT.png, written only when some differ, shows the\n"
    "expected picture, the one drawn and the difference (each differing pixel magenta over a\n"
    "faded copy) side by side under their headings, enlarged so that the gauge is at least\n"
    "100 pixels high; for play's strip, one such row for each frame that differs (the first\n"
    "20), captioned with its label and how many of its pixels differ.";

// Paragraphs of help that several subcommands share, which the man page gives once, under a
// heading of their own.
struct HelpTopic {
    std::string heading;  // "VARIABLE VALUES"
    std::string text;
};
std::vector<HelpTopic> sharedHelpTopics();

// What the tool's exit statuses mean, but where a subcommand's help says otherwise.
struct ExitStatusDoc {
    int status;
    std::string meaning;
};
std::vector<ExitStatusDoc> exitStatuses();
// Those as the help says them: "Exit status: 0 success; 1 ...".
std::string exitStatusText();
std::string toolVersion();

}  // namespace gaugehost::cli
