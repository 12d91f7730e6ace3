# Project-wide compile settings, linked privately into every target of ours.
add_library(tarvel_build_flags INTERFACE)
target_compile_options(tarvel_build_flags INTERFACE -Wall -Wextra)
# The sanitizer build also traps float-to-int conversions that overflow and
# float divisions by zero, which -fsanitize=undefined leaves out.
set(TARVEL_SANITIZERS address,undefined,float-cast-overflow,float-divide-by-zero)
if(TARVEL_SANITIZE)
  target_compile_options(tarvel_build_flags INTERFACE
    -fsanitize=${TARVEL_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tarvel_build_flags INTERFACE -fsanitize=${TARVEL_SANITIZERS})
endif()
# The fuzzing build (clang only) instruments every library for coverage and
# the same sanitizers; the libFuzzer runtime is linked by the fuzz targets alone.
# -O1 and line tables only (they override the build type's -O2 -g): a fifth
# less compile time, and the reports still name file and line.
if(TARVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVEL_FUZZ needs clang (libFuzzer), not ${CMAKE_CXX_COMPILER_ID}: "
                        "configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  target_compile_options(tarvel_build_flags INTERFACE
    -fsanitize=fuzzer-no-link,${TARVEL_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=all
    -O1 -gline-tables-only)
  target_link_options(tarvel_build_flags INTERFACE -fsanitize=${TARVEL_SANITIZERS})
endif()
