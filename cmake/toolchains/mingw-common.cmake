# Shared by the MinGW-w64 toolchain files; they set VORKELAN_MINGW_TRIPLE
# and CMAKE_SYSTEM_PROCESSOR first.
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
