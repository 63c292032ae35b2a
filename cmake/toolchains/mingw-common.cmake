# Shared by the MinGW-w64 toolchain files; they set VORKELAN_MINGW_TRIPLE,
# CMAKE_SYSTEM_PROCESSOR, VORKELAN_WINEARCH (the prefix's, win64 or win32)
# and VORKELAN_WINE_NAMES (the loader for programs of that width) first.
set(CMAKE_SYSTEM_NAME Windows)
# The POSIX thread model, because GCC 12's Win32 one has no std::mutex,
# which GoogleTest needs.
set(CMAKE_C_COMPILER ${VORKELAN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VORKELAN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VORKELAN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VORKELAN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that run on their own, without libgcc, libstdc++ or winpthread
# DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Wine's loader for this build's programs, where installed: the tests run
# through it (tests/win32_window starts it itself, with a display).
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VORKELAN_WINE NAMES ${VORKELAN_WINE_NAMES}
               PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
  find_program(VORKELAN_WINE NAMES ${VORKELAN_WINE_NAMES})
  if(VORKELAN_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        env WINEDEBUG=-all WINEARCH=${VORKELAN_WINEARCH}
            WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix ${VORKELAN_WINE})
  endif()
endif()
