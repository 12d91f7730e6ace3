# Project-wide compile settings, linked privately into every target of ours.
add_library(tarvel_build_flags INTERFACE)
target_compile_options(tarvel_build_flags INTERFACE -Wall -Wextra)
if(TARVEL_SANITIZE)
  target_compile_options(tarvel_build_flags INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tarvel_build_flags INTERFACE -fsanitize=address,undefined)
endif()
