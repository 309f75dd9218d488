# padlock_compile_form(OUTPUT <bin> SOURCE <txt> PICTURES <dir> [DEPENDS <files...>])
# Adds the build step that compiles a window description and the pictures it names (found in
# PICTURES) into one block, OUTPUT, with formc. List the picture files under DEPENDS so that
# changing one rebuilds the block.
#
# formc runs on the build machine. In the host build it is the project's own formc target; in a
# cross build (Windows) the formc built with the cross compiler cannot run here, so the standalone
# project forms/description/tools is built once more with the host's compiler, as the external
# project formc_host, and that program is used.
include_guard(GLOBAL)
include(ExternalProject)

set(PADLOCK_HOST_CXX "c++" CACHE STRING "Host C++ compiler for build-time tools of a cross build")

function(_padlock_host_formc out_program)
  set(bin ${CMAKE_BINARY_DIR}/forms/description/formc-host)
  set(program ${bin}/formc${CMAKE_HOST_EXECUTABLE_SUFFIX})
  if(NOT TARGET formc_host)
    ExternalProject_Add(formc_host
      SOURCE_DIR ${PROJECT_SOURCE_DIR}/forms/description/tools
      BINARY_DIR ${bin}
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${PADLOCK_HOST_CXX}
      INSTALL_COMMAND ""
      BUILD_BYPRODUCTS ${program}
      # Rebuilt (a no-op when nothing changed) at every build, so that edits to the reader reach
      # the tool; the program's time stamp only moves when it was really relinked.
      BUILD_ALWAYS ON
      EXCLUDE_FROM_ALL ON)
  endif()
  set(${out_program} ${program} PARENT_SCOPE)
endfunction()

function(padlock_compile_form)
  cmake_parse_arguments(F "" "OUTPUT;SOURCE;PICTURES" "DEPENDS" ${ARGN})
  foreach(arg OUTPUT SOURCE PICTURES)
    if(NOT F_${arg})
      message(FATAL_ERROR "padlock_compile_form: ${arg} is required")
    endif()
  endforeach()
  get_filename_component(source ${F_SOURCE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(pictures ${F_PICTURES} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(output ${F_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  if(CMAKE_CROSSCOMPILING)
    _padlock_host_formc(formc_program)
    set(tool_deps formc_host ${formc_program})
  else()
    set(formc_program $<TARGET_FILE:formc>)
    set(tool_deps formc)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${formc_program} ${source} ${pictures} ${output}
    DEPENDS ${source} ${F_DEPENDS} ${tool_deps}
    COMMENT "Compiling the window description ${F_SOURCE}"
    VERBATIM)
endfunction()
