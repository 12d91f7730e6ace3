# Run at build time (cmake -P) to write the source of Tarvel::App::version():
# `git describe` of SOURCE_DIR, or FALLBACK (the release version) where there
# is no git or no clone. The file is rewritten only when the text changes, so
# an unchanged tree rebuilds nothing.
execute_process(
  COMMAND git -C "${SOURCE_DIR}" describe --tags --always --dirty
  OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR described STREQUAL "")
  set(described "${FALLBACK}")
endif()
set(text "// Made by cmake/TarvelVersion.cmake.
#include \"Tarvel/Apps/Version.h\"

std::string Tarvel::App::version() { return \"${described}\"; }
")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
