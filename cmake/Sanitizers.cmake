# The clang builds that check the code as it runs (scripts/sanitize, scripts/fuzz). The flags are
# set before the framework is added, so its modules are compiled with them as well.
set(VERDIGO_SANITIZE "" CACHE STRING "Sanitizer build: address (with undefined behaviour) or thread")
set_property(CACHE VERDIGO_SANITIZE PROPERTY STRINGS "" address thread)
option(VERDIGO_FUZZ "Build the libFuzzer targets (address build only)" OFF)

if(VERDIGO_SANITIZE STREQUAL "address")
  set(_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  if(VERDIGO_FUZZ)
    list(APPEND _sanitize_flags -fsanitize=fuzzer-no-link)
  endif()
  add_link_options(-fsanitize=address,undefined)
elseif(VERDIGO_SANITIZE STREQUAL "thread")
  set(_sanitize_flags -fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(NOT VERDIGO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "VERDIGO_SANITIZE is address, thread or empty, not '${VERDIGO_SANITIZE}'")
endif()
if(VERDIGO_FUZZ AND NOT VERDIGO_SANITIZE STREQUAL "address")
  message(FATAL_ERROR "the fuzz targets are built in the address build only")
endif()

if(VERDIGO_SANITIZE)
  add_compile_options(${_sanitize_flags} -fno-omit-frame-pointer)
endif()

# What each sanitizer build compiles and runs: the test executables that name it (see
# qw_add_test_executable), gathered under checks_<sanitizer>.
foreach(_sanitizer address thread)
  add_custom_target(checks_${_sanitizer})
endforeach()
