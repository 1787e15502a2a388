find_package(GTest REQUIRED)
include(GoogleTest)

# One GoogleTest executable per library, registered test by test with CTest.
#   SANITIZER address|thread   also built and run in that sanitizer build (CTest label of the
#                              same name; see cmake/Sanitizers.cmake)
function(qw_add_test_executable name)
  cmake_parse_arguments(ARG "" "SANITIZER" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qw_test_support qw_warnings GTest::gtest)
  if(ARG_SANITIZER)
    add_dependencies(checks_${ARG_SANITIZER} ${name})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS ${ARG_SANITIZER})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()
