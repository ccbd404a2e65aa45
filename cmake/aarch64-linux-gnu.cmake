# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu. The
# programs run on this machine under user-mode qemu (qemu-user-static), which
# CMake puts in front of every test and test-discovery command. GoogleTest,
# libpng and zlib for the target are looked up under MSV_AARCH64_PREFIX as
# well as the cross compiler's own root (scripts/test.d/arm64.sh makes that
# folder once).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(_triple aarch64-linux-gnu)
find_program(_a64_cxx NAMES ${_triple}-g++ REQUIRED)
find_program(_a64_cc NAMES ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_a64_cxx})
if(_a64_cc)
  set(CMAKE_C_COMPILER ${_a64_cc})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${MSV_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(_a64_qemu NAMES qemu-aarch64-static qemu-aarch64)
if(_a64_qemu)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${_a64_qemu} -L /usr/${_triple})
endif()
