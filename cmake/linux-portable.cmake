# The portable Linux build (scripts/build-linux): Debian 11's GCC 10, run in a root of its own
# (packaging/linux/make_root.sh), compiles and links against glibc 2.31, so what it makes loads on
# any Linux since 2020. CMake, JUCE's tools and everything else run on this machine.
# KORVEL_LINUX_ROOT is that root; KORVEL_LINUX_ARCH is x86_64 or aarch64 (cross-compiled, run
# under qemu); KORVEL_LINUX_CODECS holds libpng and libjpeg built for it (packaging/sysroot/build_sysroot.sh),
# linked in; without it the build links the root's libpng and libjpeg, as the arm64 package does.
set (KORVEL_LINUX_ROOT "" CACHE PATH "a Debian 11 root made by packaging/linux/make_root.sh")
set (KORVEL_LINUX_ARCH x86_64 CACHE STRING "x86_64 or aarch64")
set (KORVEL_LINUX_CODECS "" CACHE PATH "static libpng and libjpeg for KORVEL_LINUX_ARCH")
set (KORVEL_PORTABLE ON CACHE BOOL "" FORCE)
# (CMake reads this file again for its compiler checks, where only these reach it.)
list (APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_LINUX_ROOT KORVEL_LINUX_ARCH KORVEL_LINUX_CODECS)

if (KORVEL_LINUX_ARCH STREQUAL "aarch64")
    set (CMAKE_SYSTEM_NAME Linux)
    set (CMAKE_SYSTEM_PROCESSOR aarch64)
    set (tool_prefix aarch64-linux-gnu-)
    set (multiarch aarch64-linux-gnu)
    set (CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static -L "${KORVEL_LINUX_ROOT}")
elseif (KORVEL_LINUX_ARCH STREQUAL "x86_64")
    set (tool_prefix "")
    set (multiarch x86_64-linux-gnu)
else()
    message (FATAL_ERROR "KORVEL_LINUX_ARCH is x86_64 or aarch64, not \"${KORVEL_LINUX_ARCH}\"")
endif()
set (CMAKE_C_COMPILER "${KORVEL_LINUX_ROOT}-tools/${tool_prefix}gcc")
set (CMAKE_CXX_COMPILER "${KORVEL_LINUX_ROOT}-tools/${tool_prefix}g++")

# Libraries and headers from the root (and the codecs), found at their paths here, where the
# compilers see them too; programs and JUCE's CMake files from this machine.
set (CMAKE_FIND_ROOT_PATH "${KORVEL_LINUX_ROOT}" "${KORVEL_LINUX_CODECS}")
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set (CMAKE_LIBRARY_ARCHITECTURE ${multiarch})
set (ENV{PKG_CONFIG_LIBDIR} "${KORVEL_LINUX_ROOT}/usr/lib/${multiarch}/pkgconfig:${KORVEL_LINUX_ROOT}/usr/share/pkgconfig")
if (KORVEL_LINUX_CODECS)
    set (ENV{PKG_CONFIG_LIBDIR} "${KORVEL_LINUX_CODECS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

# The compilers' dependency files name their own headers, which exist only in the root: make would
# take every object for out of date. CMake's own scanner reads the includes instead.
set (CMAKE_DEPENDS_USE_COMPILER FALSE)

# The libraries were found in the root: no run path may lead there (with the root's C library, a
# newer loader stops the program), nor anywhere else on the machine that built it.
set (CMAKE_SKIP_RPATH ON)

# The C++ runtime and libgcc linked in, with nothing of theirs exported: a binary needs no
# GLIBCXX or CXXABI version of the system it is loaded on. No symbol tables in what is shipped.
foreach (kind EXE SHARED MODULE)
    set (CMAKE_${kind}_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,--exclude-libs,ALL -Wl,--as-needed")
    set (CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()
