# Cross build for 64-bit Windows with Debian's g++-mingw-w64-x86-64.
# Tests run under Wine when it is installed (Debian's wine64 keeps its
# loader off the PATH), with a prefix of their own in the build tree.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VORKELAN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORKELAN_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib64/wine)
  if(VORKELAN_WINE64)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEDEBUG=-all WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${VORKELAN_WINE64})
  endif()
endif()
