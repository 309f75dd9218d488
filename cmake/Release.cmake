# Release build of the Windows program (PADLOCK_RELEASE=ON, preset "release"): hardened, stripped
# and reproducible.
#
#   ASLR     -Wl,--dynamicbase with the base relocation table kept (-Wl,--enable-reloc-section),
#            so that the loader can really move the image; 64-bit images also get
#            -Wl,--high-entropy-va.
#   DEP      -Wl,--nxcompat.
#   Stack    -fstack-protector-strong; the guard, drawn at start-up by RtlGenRandom, and the
#            failure handlers, which end the process at once, are the program's own
#            (main/runtime/stack_guard.c, the object library padlock_stack_guard): libssp's draw
#            loads a CryptoAPI provider, about 10 ms of every start under Wine.
#   Strings  -D_FORTIFY_SOURCE=2: MinGW-w64's headers turn memcpy, strcpy, sprintf and friends into
#            their checked forms (GCC's libssp, linked statically like the rest of the runtime)
#            when the size of the destination is known; they fail through the same handler.
#   Strip    -s: no symbol table, no debug information.
#   Sections -ffunction-sections -fdata-sections: every function and datum in an input section of
#            its own (.text$<name>, .rdata$<name>), which the linker lays out sorted by name. The
#            keyed copies place their padding between these sections (see below).
#   Size     -Os instead of the Release type's -O3: the program with its pictures, sounds and fonts
#            must stay within 1 MiB (-O3 gives 1.11 MB, -O2 1.08 MB, -Os 0.95 MB for the i686
#            program).
#   Same bytes from the same source and settings, wherever and whenever it is built:
#            -Wl,--no-insert-timestamp (the PE header's time stamp is 0) and -ffile-prefix-map for
#            the source and build folders (which implies -fmacro-prefix-map: __FILE__ holds no
#            build path either).
#
# Applied to every C and C++ target of the build, so the libraries linked into the program are
# hardened as well, not only its own sources. The resource compiler gets none of these.
#
# PADLOCK_VARIANTS_FILE names a list of keyed copies to build beside the program, one per line:
#   <name> <secret> <slots> <value> [<layout> <fills>]
#   e.g.   padlock-07 3719 2413 9f06...e1 padlock-07-layout.cpp padlock-07-fills.h
# Each becomes an executable target <name> made of the program's own objects, its libraries
# (padlock_stack_guard among them: a copy has the program's runtime) and a settings library of its
# own (padlock_settings_library, with <value>, hexadecimal bytes, as the copy's own value), so a
# copy costs one small compile and a link. <layout> and <fills>, paths relative to
# the list's folder, are the copy's own (scripts/variants writes them): <layout> a source of
# padding sections whose names sort next to the program's, which move its functions and data and
# the import thunks; <fills> a header of harmless code for the places that main/logic/Fill.h
# names inside the functions a student looks for.
# The two sources that hold those places (filled_sources below: main/window/Form1.cpp with
# TForm1::image and image3d, main/logic/LockState.cpp with CombinationMatches) are compiled again
# for each copy that has <fills>, with PADLOCK_COPY_FILL naming the header: a keyed amount of
# no-operation instructions on both sides of the call of the check, of the call of memcmp and of
# the first use of the stored digits, so that their distance from their function's start and the
# bytes around them are the copy's own. Compiling them per copy is the one sound way to put code
# inside a function: the compiler lays the function out around it, with its jumps, stack frame and
# unwind tables; the linker only moves whole functions, and editing the compiled code would have
# to redo all of that. It costs two compiles a copy, about 1 s of processor time (nearly all of it
# Form1.cpp's window headers): 30 copies built in 26 to 38 s on two busy cores, against 5 s
# without. The copy's own objects define every symbol of those sources, so the linker takes none
# of the program's from its libraries.
# The target padlock_variants builds them all. Everything of a copy but its object files lands in
# the list's folder: its settings source and library, the copy, and the linker map of its own link
# (<name>.map: where every function and datum went; the copy itself stays stripped, and the map
# changes none of its bytes). scripts/variants writes the list in a private folder of its own,
# drives the build, makes the teacher's answer key from the maps, and removes the folder and the
# copies' objects afterwards.
include_guard(GLOBAL)

option(PADLOCK_RELEASE "Build the Windows program hardened, stripped and reproducible" OFF)
set(PADLOCK_VARIANTS_FILE "" CACHE FILEPATH "List of keyed copies to build (see cmake/Release.cmake)")

if(PADLOCK_RELEASE)
  if(NOT PADLOCK_WINDOWS)
    message(FATAL_ERROR "PADLOCK_RELEASE applies to the Windows program: use the preset 'release'")
  endif()
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "PADLOCK_RELEASE needs CMAKE_BUILD_TYPE=Release (optimised, NDEBUG)")
  endif()
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG")
  endforeach()
  set(c_or_cxx "$<COMPILE_LANGUAGE:C,CXX>")
  add_compile_options(
    "$<${c_or_cxx}:-fstack-protector-strong>"
    "$<${c_or_cxx}:-ffunction-sections>"
    "$<${c_or_cxx}:-fdata-sections>"
    "$<${c_or_cxx}:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>"
    # After the source folder: the build folder often lies inside it, and the last match wins.
    "$<${c_or_cxx}:-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")
  add_compile_definitions("$<${c_or_cxx}:_FORTIFY_SOURCE=2>")
  add_link_options(-fstack-protector-strong -s -Wl,--dynamicbase -Wl,--enable-reloc-section
                   -Wl,--nxcompat -Wl,--no-insert-timestamp)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_link_options(-Wl,--high-entropy-va)
  endif()
endif()

function(_padlock_release_variants)
  if(NOT PADLOCK_VARIANTS_FILE)
    return()
  endif()
  if(NOT EXISTS ${PADLOCK_VARIANTS_FILE})  # the private folder of a run that has ended
    message(STATUS "No keyed copies: ${PADLOCK_VARIANTS_FILE} is gone")
    return()
  endif()
  if(NOT TARGET padlock)
    message(FATAL_ERROR "PADLOCK_VARIANTS_FILE: this build has no program target 'padlock'")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                                                            ${PADLOCK_VARIANTS_FILE})
  file(STRINGS ${PADLOCK_VARIANTS_FILE} lines)
  get_filename_component(list_dir ${PADLOCK_VARIANTS_FILE} DIRECTORY)

  # The program's own sources, compiled once for every copy.
  get_target_property(program_dir padlock SOURCE_DIR)
  get_target_property(program_sources padlock SOURCES)
  get_target_property(program_libs padlock LINK_LIBRARIES)
  list(TRANSFORM program_sources PREPEND ${program_dir}/ REGEX "^[^/]")
  list(REMOVE_ITEM program_libs padlock_settings)
  add_library(padlock_variant_program OBJECT EXCLUDE_FROM_ALL ${program_sources})
  target_link_libraries(padlock_variant_program PRIVATE ${program_libs} padlock_settings_headers)
  padlock_defaults(padlock_variant_program)

  # The sources with the places of main/logic/Fill.h.
  set(filled_sources ${PROJECT_SOURCE_DIR}/main/window/Form1.cpp
                     ${PROJECT_SOURCE_DIR}/main/logic/LockState.cpp)

  add_custom_target(padlock_variants)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES
       "^([A-Za-z0-9_-]+) ([0-9]+) ([0-9]+) ([0-9a-f]+)( [A-Za-z0-9_./-]+ [A-Za-z0-9_./-]+)?$")
      message(FATAL_ERROR "${PADLOCK_VARIANTS_FILE}: malformed line '${line}'")
    endif()
    set(name ${CMAKE_MATCH_1})
    string(STRIP "${CMAKE_MATCH_5}" own_files)
    padlock_settings_library(${name}_settings "${CMAKE_MATCH_2}" "${CMAKE_MATCH_3}"
                             COPY_VALUE "${CMAKE_MATCH_4}" DIR ${list_dir})
    set_target_properties(${name}_settings PROPERTIES EXCLUDE_FROM_ALL ON
                                                      ARCHIVE_OUTPUT_DIRECTORY ${list_dir})
    add_executable(${name} WIN32 EXCLUDE_FROM_ALL)
    if(own_files)
      string(REPLACE " " ";" own_files "${own_files}")
      list(TRANSFORM own_files PREPEND ${list_dir}/)
      list(GET own_files 0 layout)
      list(GET own_files 1 fills)
      # The layout is linked as an object of its own: it defines no symbol anything would look
      # for. The filled sources come before the program's libraries on the link line.
      target_sources(${name} PRIVATE ${layout} ${filled_sources})
      target_compile_definitions(${name} PRIVATE "PADLOCK_COPY_FILL=\"${fills}\"")
    endif()
    target_link_libraries(${name} PRIVATE padlock_variant_program ${program_libs} ${name}_settings)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${list_dir})
    set(map ${list_dir}/${name}.map)
    target_link_options(${name} PRIVATE "-Wl,-Map=${map}")
    set_property(TARGET ${name} APPEND PROPERTY ADDITIONAL_CLEAN_FILES ${map})
    padlock_defaults(${name})
    add_dependencies(padlock_variants ${name})
  endforeach()
endfunction()

# After the whole tree is read, when the program target exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _padlock_release_variants)
