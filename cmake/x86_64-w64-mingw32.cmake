# Cross build for 64-bit Windows with Debian's mingw-w64 compiler (the POSIX thread model, so std::thread and
# std::mutex work) and the libraries scripts/build-windows builds into ORVANE_WINDOWS_DEPS. Programs built with it
# run here under wine: CTest starts each test through wine.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
#     -DORVANE_WINDOWS_DEPS=build/windows-deps/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT ORVANE_WINDOWS_DEPS)
  set(ORVANE_WINDOWS_DEPS "$ENV{ORVANE_WINDOWS_DEPS}")
endif()
if(NOT ORVANE_WINDOWS_DEPS)
  message(FATAL_ERROR "set ORVANE_WINDOWS_DEPS to the prefix scripts/build-windows builds the libraries into")
endif()
get_filename_component(ORVANE_WINDOWS_DEPS "${ORVANE_WINDOWS_DEPS}" ABSOLUTE)
set(ORVANE_WINDOWS_DEPS "${ORVANE_WINDOWS_DEPS}" CACHE PATH "Prefix of the cross-built Windows libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${ORVANE_WINDOWS_DEPS}")
set(CMAKE_PREFIX_PATH "${ORVANE_WINDOWS_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# BOTH: pkg-config names the libraries' folders as absolute paths, which must not be moved under a root again.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the cross-built libraries' .pc files only.
set(ENV{PKG_CONFIG_LIBDIR} "${ORVANE_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(OPENSSL_ROOT_DIR "${ORVANE_WINDOWS_DEPS}")
# Qt's programs that run at build time (moc, rcc, uic) are Debian's own, of the same version.
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)

# Tests run through cmake/wine-run, which finds the compiler's runtime DLLs and the libraries' DLLs for wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
set(ZLIB_USE_STATIC_LIBS ON)
