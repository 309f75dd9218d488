# Compile settings shared by every target of the project (not by third-party code).
function(padlock_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  if(PADLOCK_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=all
                                              -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(PADLOCK_WINDOWS)
    # One self-contained .exe: no MinGW runtime DLLs beside it.
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
  endif()
endfunction()
