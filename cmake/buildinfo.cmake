# Writes the build facts header (source revision, uncommitted-changes flag,
# compiler) and leaves the file untouched when nothing changed, so that an
# ordinary build recompiles nothing because of it.
# Inputs: SRC (the source tree), OUT (the header), COMPILER (its version text).
set(revision "")
set(dirty 0)
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} rev-parse HEAD
    OUTPUT_VARIABLE revision OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(revision "")
  else()
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SRC} status --porcelain
      OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT changes STREQUAL "")
      set(dirty 1)
    endif()
  endif()
endif()
set(content "// Made at build time; do not edit.
#define KELT_BUILD_REVISION \"${revision}\"
#define KELT_BUILD_DIRTY ${dirty}
#define KELT_BUILD_COMPILER \"${COMPILER}\"
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL content)
  file(WRITE ${OUT} "${content}")
endif()
