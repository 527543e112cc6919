# Our own KERNEL32.dll and msvcrt.dll, which the host maps beside a module built with a C runtime
# on the emulated and native engines; cross-built with the same toolchain, embedded in the host.
ExternalProject_Add(system_libraries
    SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../system_libraries"
    BINARY_DIR "${CMAKE_BINARY_DIR}/system-libraries"
    CMAKE_ARGS
        "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake"
        -DCMAKE_BUILD_TYPE=Release
        -G Ninja
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS "${CMAKE_BINARY_DIR}/system-libraries/libraries/KERNEL32.dll"
                     "${CMAKE_BINARY_DIR}/system-libraries/libraries/msvcrt.dll")
set(SYSTEM_LIBRARIES_DIR "${CMAKE_BINARY_DIR}/system-libraries/libraries")
