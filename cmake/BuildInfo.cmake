# The build's description for `quorvane --version`: the version, and the commit and state of
# the source tree it was built from.
#
# Included, it gives quorvane_build_info(OUTPUT VERSION), the rule that writes OUTPUT. The rule
# runs again only when the tree's git state may have changed (HEAD, the branch, the tags, the
# index, a tracked file), never at every build: a file written anew would have the program
# linked again each time. Run with -P (cmake -DSOURCE_DIR=... -DOUTPUT=... -DVERSION=...
# -DDEPFILE=...), it writes OUTPUT when its text changes and DEPFILE with what it read.
if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(QUORVANE_BUILD_INFO_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
  function(quorvane_build_info output version)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${output}
              -DVERSION=${version} -DDEPFILE=${output}.d -P ${QUORVANE_BUILD_INFO_SCRIPT}
      DEPENDS ${QUORVANE_BUILD_INFO_SCRIPT}
      DEPFILE ${output}.d
      COMMENT "Build information from the source tree's git state"
      VERBATIM)
  endfunction()
  return()
endif()

find_package(Git QUIET)
set(build "")
set(inputs "")
if(GIT_FOUND)
  # Without optional locks git leaves the index as it is: the build only reads the tree.
  set(git "${GIT_EXECUTABLE}" --no-optional-locks)
  execute_process(COMMAND ${git} describe --tags --always --dirty
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE describe
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET)
  execute_process(COMMAND ${git} log -1 --format=%cs
                  WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE date
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT failed AND describe)
    set(build "${describe}, ${date}")
    execute_process(COMMAND ${git} symbolic-ref -q HEAD
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE branch
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(state HEAD index packed-refs refs/tags ${branch})
    list(TRANSFORM state PREPEND "--git-path;")
    execute_process(COMMAND ${git} rev-parse ${state}
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE paths ERROR_QUIET)
    execute_process(COMMAND ${git} ls-files
                    WORKING_DIRECTORY "${SOURCE_DIR}" OUTPUT_VARIABLE tracked ERROR_QUIET)
    string(REPLACE "\n" ";" paths "${paths}")
    string(REPLACE "\n" ";" tracked "${tracked}")
    foreach(path IN LISTS paths tracked)
      # git quotes a name with unusual characters; such a file is left out, not misread.
      if(path STREQUAL "" OR path MATCHES "^\"")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${SOURCE_DIR}")
      if(EXISTS "${path}")
        string(REPLACE " " "\\ " path "${path}")
        string(APPEND inputs " \\\n  ${path}")
      endif()
    endforeach()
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
string(REPLACE " " "\\ " target "${OUTPUT}")
file(WRITE "${DEPFILE}" "${target}:${inputs}\n")
