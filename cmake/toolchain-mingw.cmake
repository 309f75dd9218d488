# Cross build for Windows with MinGW-w64. PADLOCK_WINDOWS_CPU selects i686 (the shipped 32-bit
# program) or x86_64 (the same code as a 64-bit program, for hosts that cannot execute 32-bit code).
# The posix thread model is needed for std::mutex (GoogleTest uses it); the runtime is linked
# statically, so this choice leaves no DLL behind.
set(CMAKE_SYSTEM_NAME Windows)
if(NOT PADLOCK_WINDOWS_CPU)
  set(PADLOCK_WINDOWS_CPU i686)
endif()
set(CMAKE_SYSTEM_PROCESSOR ${PADLOCK_WINDOWS_CPU})
set(triple ${PADLOCK_WINDOWS_CPU}-w64-mingw32)

set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, in the project's own prefix of the matching width.
if(PADLOCK_WINDOWS_CPU STREQUAL "x86_64")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;win64)
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run;win32)
endif()
