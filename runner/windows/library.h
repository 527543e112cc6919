#pragma once
// What the Windows runner asks of the system: a module loaded by its loader, and USER32's
// wsprintfA run on a format of the host's.

#include <cstdint>
#include <span>

// Writes a loadLibrary frame's file into the runner's own folder, loads it with LoadLibraryA
// and answers with libraryLoaded: the base, the image as mapped and its pages' permissions.
// A file the loader refuses ends the runner, naming why.
void loadLibrary(std::span<const std::uint8_t> fields);
// Answers a format frame with what USER32's wsprintfA returned and stored.
void format(std::span<const std::uint8_t> fields);
