# cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=... -P BuildInfo.cmake
# Runs at every build, so `quorvane --version` names the commit that was built, not the one
# that was configured; the output is rewritten only when it changes.
find_package(Git QUIET)
set(build "")
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --always --dirty
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE describe
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%cs
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE date
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND describe)
    set(build "${describe}, ${date}")
  endif()
endif()
if(NOT build)
  set(build "from a source tree without git history")
endif()
string(REPLACE "\\" "\\\\" build "${build}")
string(REPLACE "\"" "\\\"" build "${build}")
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT [[
#include "shell/BuildInfo.h"

const char kQuorvaneVersion[] = "@VERSION@";
const char kQuorvaneBuild[] = "@build@";
]] @ONLY)
