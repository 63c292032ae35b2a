# Cross build for 32-bit Windows, the tool's first home, with Debian's
# g++-mingw-w64-i686. Nothing runs here: this machine can't run 32-bit
# programs, so the build is compiled and linked only.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VORKELAN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
