# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (posix threads, for std::thread).
# KORVEL_WINDOWS_SYSROOT holds the static libraries Debian does not carry for MinGW
# (packaging/sysroot/build_sysroot.sh makes it); everything links statically, so the binaries
# import nothing but Windows' own DLLs. Programs built here run under wine.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)
set (CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set (CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set (CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set (KORVEL_WINDOWS_SYSROOT "" CACHE PATH "static libraries built for MinGW-w64")
set (CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${KORVEL_WINDOWS_SYSROOT})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives only: an import library (libz.dll.a) would make a binary need a DLL of ours.
set (CMAKE_FIND_LIBRARY_SUFFIXES .a)
# (CMake reads this file again for its compiler checks, without the cache: keep what was set.)
if (KORVEL_WINDOWS_SYSROOT)
    set (ENV{PKG_CONFIG_LIBDIR} "${KORVEL_WINDOWS_SYSROOT}/lib/pkgconfig:/usr/x86_64-w64-mingw32/lib/pkgconfig")
endif()

# No link time in the binaries' headers either: the same sources give the same bytes. What is
# shipped carries no symbol tables (a fifth of the size).
foreach (kind EXE SHARED MODULE)
    set (CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
    set (CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()

set (CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/wine-run")
