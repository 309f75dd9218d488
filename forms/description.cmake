# The window description: its reader and compiled block (plain C++, for the host and the Windows
# builds alike) and the build-time compiler formc.
add_library(forms_description STATIC
            Description.h DescriptionReader.h DescriptionReader.cpp DescriptionContainer.h
            DescriptionContainer.cpp)
target_include_directories(forms_description PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
padlock_defaults(forms_description)
if(PADLOCK_FUZZ)
  # Coverage for libFuzzer; whatever links the library links the sanitizer runtimes too.
  target_compile_options(forms_description PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                                   -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(forms_description INTERFACE -fsanitize=address,undefined)
endif()

if(NOT CMAKE_CROSSCOMPILING)
  add_executable(formc tools/formc.cpp)
  target_link_libraries(formc PRIVATE forms_description)
  padlock_defaults(formc)
endif()

# padlock_compile_form(): see cmake/FormCompiler.cmake.
include(FormCompiler)
