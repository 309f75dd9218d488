# GoogleTest, built from Debian's source package with the project's own compiler, so that the same
# unit tests run natively and, cross-compiled, as 32-bit Windows programs under Wine.
enable_testing()
include(GoogleTest)

set(PADLOCK_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${PADLOCK_GTEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found at ${PADLOCK_GTEST_SOURCE}: run scripts/setup")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(${PADLOCK_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
if(PADLOCK_SANITIZE)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer)
  endforeach()
endif()

# The tests' own code and the framework are compiled with -Og, after the build type's flags so
# that it wins: their speed is nothing next to a Wine start, and at -O3 they are most of a Windows
# build's time (measured: a window test source 5.1 s at -O3, 3.6 s at -Og; gtest-all.cc 14.1 s
# and 8.5 s). The code under test, in the libraries the tests link, keeps the build type's
# optimisation. A Debug build (the sanitizer preset) compiles them at -O0 already.
set(PADLOCK_TEST_OPTIMISATION "")
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(PADLOCK_TEST_OPTIMISATION -Og)
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE ${PADLOCK_TEST_OPTIMISATION})
  endforeach()
endif()

# padlock_test(name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest executable, registered with
# CTest. Natively every test case is its own CTest test; a Windows test program runs as one CTest
# test under Wine (through the cross-compiling emulator), since each Wine start costs about a second.
function(padlock_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  padlock_defaults(${name})
  target_compile_options(${name} PRIVATE ${PADLOCK_TEST_OPTIMISATION})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(PADLOCK_WINDOWS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "windows;${T_LABELS}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "native;${T_LABELS}")
  endif()
endfunction()
