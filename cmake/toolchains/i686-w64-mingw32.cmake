# Cross build for 32-bit Windows, the tool's first home, with Debian's
# g++-mingw-w64-i686. Tests run under Debian's 32-bit Wine (wine32:i386)
# when it is installed, in a 32-bit prefix of their own in the build tree:
# Windows as a 32-bit system has it, not a 32-bit program on 64-bit
# Windows. They need a CPU that runs 32-bit code itself, since that Wine
# does not start under qemu (scripts/test.d/25-windows32.sh).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORKELAN_MINGW_TRIPLE i686-w64-mingw32)
set(VORKELAN_WINEARCH win32)
# Debian keeps the 32-bit loader off the PATH, where /usr/bin/wine is a
# script that picks one.
set(VORKELAN_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
