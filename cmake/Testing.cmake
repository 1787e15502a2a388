find_package(GTest REQUIRED)
include(GoogleTest)

# The test executables on the headless build, gathered for scripts/test --dsp, which builds this
# and runs the tests labelled headless.
add_custom_target(checks_headless)

# One GoogleTest executable per library, registered test by test with CTest.
#   FRAMEWORK headless|plugin  the one JUCE build it links: the headless build for engine-level
#                              code (CTest label headless), the plug-in's build for whatever runs
#                              the shell
#   SANITIZER address|thread   also built and run in that sanitizer build (CTest label of the
#                              same name; see cmake/Sanitizers.cmake)
#   EMULATOR command...        what every run of the program goes through (a display server)
#   SLOW filter                the tests this GoogleTest filter selects are labelled slow, and
#                              scripts/test --quick leaves them out
function(qw_add_test_executable name)
  cmake_parse_arguments(ARG "" "SANITIZER;FRAMEWORK;SLOW" "SOURCES;LIBS;EMULATOR" ${ARGN})
  if(NOT ARG_FRAMEWORK MATCHES "^(headless|plugin)$")
    message(FATAL_ERROR "${name}: FRAMEWORK is headless or plugin")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} qw_test_support qw_juce_${ARG_FRAMEWORK} qw_warnings
                                        GTest::gtest)
  if(ARG_EMULATOR)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${ARG_EMULATOR}")
  endif()
  set(labels)
  if(ARG_FRAMEWORK STREQUAL "headless")
    add_dependencies(checks_headless ${name})
    list(APPEND labels headless)
  endif()
  if(ARG_SANITIZER)
    add_dependencies(checks_${ARG_SANITIZER} ${name})
    list(APPEND labels ${ARG_SANITIZER})
  endif()
  # gtest_discover_tests flattens a list given in PROPERTIES, so a second label would be taken for
  # a property name; the labels are set by a script of our own that CTest reads after discovery.
  set(label_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${label_script}" "")
  if(ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SLOW}"
      TEST_LIST ${name}_fast PROPERTIES TIMEOUT 300)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SLOW}"
      TEST_LIST ${name}_slow PROPERTIES TIMEOUT 300)
    qw_append_labels("${label_script}" ${name}_fast ${labels})
    qw_append_labels("${label_script}" ${name}_slow ${labels} slow)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_all PROPERTIES TIMEOUT 300)
    qw_append_labels("${label_script}" ${name}_all ${labels})
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${label_script}")
endfunction()

# qw_append_labels(FILE LIST_VAR LABEL...): adds to a CTest script a line giving the tests named in
# the discovered list LIST_VAR those labels.
function(qw_append_labels file list_var)
  if(ARGN)
    file(APPEND "${file}"
      "if(${list_var})\n  set_tests_properties(\${${list_var}} PROPERTIES LABELS \"${ARGN}\")\nendif()\n")
  endif()
endfunction()

# The editor and the standalone program draw on a virtual X server, one per run:
# ${QW_WITH_DISPLAY} WIDTHxHEIGHTxDEPTH COMMAND...
if(VERDIGO_HOST_TESTS)
  find_program(QW_XVFB Xvfb REQUIRED)
  find_program(QW_XAUTH xauth REQUIRED)
  set(QW_WITH_DISPLAY "${PROJECT_SOURCE_DIR}/tests/support/with-display")
endif()
