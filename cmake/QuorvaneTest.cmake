# quorvane_test(NAME SOURCES... LIBS... [LABELS ...])
# One GoogleTest executable per call; every case becomes a CTest test carrying the labels,
# so a sanitizer build can pick the ones it runs with -L.
function(quorvane_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
