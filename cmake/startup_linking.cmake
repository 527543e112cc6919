# How the host's programs are linked so that they start fast: every choice that shapes what the
# dynamic loader does before main, in one place.
#
# Unicorn and Capstone are linked from Debian's static archives (libunicorn-dev and
# libcapstone-dev ship them). Debian's libunicorn.so.2 exports every symbol and is not linked
# -Bsymbolic, so each start resolved its ~36,900 symbol relocations against every loaded
# library's hash table: two thirds of a whole `gaugehost run`. Linked in, the same references
# are resolved by the static linker, and a program that never opens an emulator maps none.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(UNICORN REQUIRED unicorn)
pkg_check_modules(CAPSTONE REQUIRED capstone)
find_library(UNICORN_ARCHIVE NAMES libunicorn.a HINTS ${UNICORN_LIBRARY_DIRS} REQUIRED NO_CACHE)
find_library(CAPSTONE_ARCHIVE NAMES libcapstone.a HINTS ${CAPSTONE_LIBRARY_DIRS} REQUIRED
             NO_CACHE)

add_library(gaugehost_unicorn INTERFACE)
target_include_directories(gaugehost_unicorn SYSTEM INTERFACE ${UNICORN_INCLUDE_DIRS})
# The archive's own needs (its pkg-config Libs.private).
target_link_libraries(gaugehost_unicorn INTERFACE "${UNICORN_ARCHIVE}" Threads::Threads m)

add_library(gaugehost_capstone INTERFACE)
target_include_directories(gaugehost_capstone SYSTEM INTERFACE ${CAPSTONE_INCLUDE_DIRS})
target_link_libraries(gaugehost_capstone INTERFACE "${CAPSTONE_ARCHIVE}")

# The tool's own link options (gaugehost, which every command starts afresh):
# -O1: the linker optimises the hash tables it writes, so look-ups in them are shorter.
# --hash-style=gnu: the GNU hash table alone, whose Bloom filter answers most misses at once.
# --as-needed: a library no object of the program uses is not loaded at all.
# -z pack-relative-relocs: the relative relocations as a compact bitmap (DT_RELR), which the
#   loader applies in a tight loop; glibc 2.36 and binutils 2.38 have it.
# Lazy binding (the default) is kept: a function is bound on its first call, so a short command
# binds only what it calls.
add_library(gaugehost_startup_linking INTERFACE)
target_link_options(gaugehost_startup_linking INTERFACE
    "LINKER:-O1" "LINKER:--hash-style=gnu" "LINKER:--as-needed" "LINKER:-z,pack-relative-relocs")

# gaugehost alone also links the C++ runtime in (-static-libstdc++, -static-libgcc): Debian's
# libstdc++.so.6 has some 3,300 symbol relocations, resolved on every start. Not gaugehost-serve,
# which loads cpp-httplib, itself linked to the shared libstdc++: a process holds one C++ runtime.
add_library(gaugehost_static_cxx_runtime INTERFACE)
target_link_options(gaugehost_static_cxx_runtime INTERFACE -static-libstdc++ -static-libgcc)
