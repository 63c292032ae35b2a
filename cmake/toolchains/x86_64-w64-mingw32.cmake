# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64.
# Tests run under Wine when it is installed (Debian's wine64 keeps its
# loader off the PATH), with a prefix of their own in the build tree.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORKELAN_MINGW_TRIPLE x86_64-w64-mingw32)
set(VORKELAN_WINEARCH win64)
set(VORKELAN_WINE_NAMES wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
