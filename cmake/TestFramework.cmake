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

# padlock_test(name SOURCES ... LIBS ... [LABELS ...]): one GoogleTest executable, registered with
# CTest. Natively every test case is its own CTest test; a Windows test program runs as one CTest
# test under Wine (through the cross-compiling emulator), since each Wine start costs about a second.
function(padlock_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  padlock_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest_main)
  if(PADLOCK_WINDOWS)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "windows;${T_LABELS}")
  else()
    gtest_discover_tests(${name} PROPERTIES LABELS "native;${T_LABELS}")
  endif()
endfunction()
