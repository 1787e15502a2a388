# Strict warnings for the project's own sources; JUCE's headers come in as system headers.
add_library(qw_warnings INTERFACE)
target_compile_options(qw_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2 -Werror)
# The gcc build is the warnings gate; clang's extra warnings stay warnings in the sanitizer builds.
if(VERDIGO_SANITIZE)
  target_compile_options(qw_warnings INTERFACE -Wno-error)
endif()
