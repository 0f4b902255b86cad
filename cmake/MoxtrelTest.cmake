# moxtrel_add_test(<folder> SOURCES <files...> LIBS <targets...>)
# One test executable per folder, built into the build tree's tests/<folder>,
# so `ctest --test-dir build/tests/<folder>` runs that folder alone.
function(moxtrel_add_test folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  string(REPLACE "/" "_" name "moxtrel_${folder}_tests")
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE moxtrel_testsupport ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LANG=C.UTF-8;LC_ALL=C.UTF-8;MOXTREL_LOG_STDERR=0" ${ARG_PROPERTIES})
endfunction()
