# The combination and its assignment to the dials are fixed when the program is built.
#   PADLOCK_SECRET      four digits 0-9: the stored digits, first to fourth.
#   PADLOCK_DIAL_SLOTS  four slot numbers 1-4 for dials a, b, c, d: the stored digit each dial is
#                       compared with. One-to-one, and never the plain order 1234.
set(PADLOCK_SECRET "5073" CACHE STRING "Secret digits, first to fourth (four digits 0-9)")
set(PADLOCK_DIAL_SLOTS "3142" CACHE STRING "Stored slot (1-4) compared with dials a, b, c, d")

function(padlock_check_settings secret slots)
  if(NOT secret MATCHES "^[0-9][0-9][0-9][0-9]$")
    message(FATAL_ERROR "PADLOCK_SECRET='${secret}': must be exactly four digits 0-9, e.g. 3719")
  endif()
  if(NOT slots MATCHES "^[1-4][1-4][1-4][1-4]$")
    message(FATAL_ERROR
      "PADLOCK_DIAL_SLOTS='${slots}': must be four slot numbers 1-4 (for dials a, b, c, d), e.g. 2413")
  endif()
  foreach(n 1 2 3 4)
    string(REGEX MATCHALL "${n}" hits "${slots}")
    list(LENGTH hits count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR
        "PADLOCK_DIAL_SLOTS='${slots}': every slot 1-4 must be used exactly once (no repeated slot)")
    endif()
  endforeach()
  if(slots STREQUAL "1234")
    message(FATAL_ERROR
      "PADLOCK_DIAL_SLOTS='${slots}': the plain order 1234 is not allowed; dials must be shuffled")
  endif()
endfunction()

# padlock_settings_library(NAME SECRET SLOTS [COPY_VALUE HEX] [DIR FOLDER]): a library holding one
# combination and assignment. The program and the tests link exactly one of these; nothing else
# depends on the values. COPY_VALUE gives a keyed copy a value of its own (hexadecimal bytes,
# defined as padlock_settings::kCopyValue, which nothing reads: it only makes that copy's bytes
# its own). The generated source goes to FOLDER (default: the build's generated folder).
function(padlock_settings_library name secret slots)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "COPY_VALUE;DIR" "")
  padlock_check_settings("${secret}" "${slots}")
  set(secret_list "")
  set(slot_list "")
  foreach(i RANGE 3)
    string(SUBSTRING "${secret}" ${i} 1 digit)
    string(SUBSTRING "${slots}" ${i} 1 slot)
    math(EXPR slot "${slot} - 1")
    list(APPEND secret_list ${digit})
    list(APPEND slot_list ${slot})
  endforeach()
  string(REPLACE ";" ", " secret_init "${secret_list}")
  string(REPLACE ";" ", " slot_init "${slot_list}")
  set(copy_value_definition "")
  if(DEFINED arg_COPY_VALUE)
    string(LENGTH "${arg_COPY_VALUE}" digits)
    math(EXPR bytes "${digits} / 2")
    if(NOT arg_COPY_VALUE MATCHES "^([0-9a-f][0-9a-f])+$" OR bytes LESS 16)
      message(FATAL_ERROR "${name}: COPY_VALUE '${arg_COPY_VALUE}' must be 16 or more bytes in hex")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1, " value_init "${arg_COPY_VALUE}")
    string(REGEX REPLACE ", $" "" value_init "${value_init}")
    string(CONCAT copy_value_definition
           "\n// This copy's own value, drawn from the teacher's key; nothing reads it.\n"
           "extern const unsigned char kCopyValue[${bytes}] = {${value_init}};\n")
  endif()
  set(folder ${PADLOCK_GENERATED_DIR})
  if(arg_DIR)
    set(folder ${arg_DIR})
  endif()
  set(source ${folder}/${name}.cpp)
  configure_file(${PADLOCK_CMAKE_DIR}/padlock_settings.cpp.in ${source} @ONLY)
  add_library(${name} STATIC ${source})
  target_link_libraries(${name} PUBLIC padlock_settings_headers)
endfunction()

set(PADLOCK_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(PADLOCK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/padlock_settings.h.in
               ${PADLOCK_GENERATED_DIR}/padlock_settings.h COPYONLY)
add_library(padlock_settings_headers INTERFACE)
target_include_directories(padlock_settings_headers INTERFACE ${PADLOCK_GENERATED_DIR})

padlock_settings_library(padlock_settings "${PADLOCK_SECRET}" "${PADLOCK_DIAL_SLOTS}")
