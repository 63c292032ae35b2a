# 32-bit Linux (i386) on a 64-bit Debian with g++-multilib and the i386
# libraries (libgtest-dev:i386): the ILP32 model of 32-bit Windows, with a
# 32-bit size_t, long and pointers, in programs that run here. Large-file
# offsets and a 64-bit time_t come from the top CMakeLists.txt, as for any
# 32-bit POSIX build.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
# Debian keeps the i386 libraries and their CMake files here.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
