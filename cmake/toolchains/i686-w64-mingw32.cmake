# Cross build for 32-bit Windows, the tool's first home, with Debian's
# g++-mingw-w64-i686. Nothing runs here: Debian's 32-bit Wine does not
# start under qemu, so the build is compiled and linked only; its shared
# code is tested in the 32-bit Linux build (i386-linux-gnu.cmake).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORKELAN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
