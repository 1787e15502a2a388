# The JUCE tree comes from scripts/setup; every JUCE switch the project uses is set here, once.
set(VERDIGO_JUCE_DIR "" CACHE PATH "Unpacked JUCE 8 tree (scripts/setup prints it)")
if(NOT EXISTS "${VERDIGO_JUCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "VERDIGO_JUCE_DIR does not point at a JUCE tree; run scripts/setup and pass its last line")
endif()

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_subdirectory("${VERDIGO_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

find_package(PkgConfig REQUIRED)
# Debian's JUCE has its bundled codecs removed: the system's FLAC and Vorbis stand in.
pkg_check_modules(VERDIGO_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)

# The switches, shared by the one JUCE build and by every library compiled against its headers.
add_library(qw_juce_config INTERFACE)
target_compile_definitions(qw_juce_config INTERFACE
  JUCE_WEB_BROWSER=1
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)

# JUCE's modules are compiled exactly once, inside the plug-in's shared-code target (they need
# its plug-in settings). The family's libraries compile against the headers alone, and the tests
# and tools link the shared-code target for the compiled framework.
set(VERDIGO_JUCE_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_devices juce_audio_processors juce_audio_utils juce_graphics juce_gui_basics
  juce_gui_extra juce_audio_plugin_client)
add_library(qw_juce_headers INTERFACE)
get_target_property(_juce_core_path juce::juce_core INTERFACE_JUCE_MODULE_PATH)
target_include_directories(qw_juce_headers SYSTEM INTERFACE "${_juce_core_path}")
foreach(m IN LISTS VERDIGO_JUCE_MODULES)
  target_compile_definitions(qw_juce_headers INTERFACE JUCE_MODULE_AVAILABLE_${m}=1)
endforeach()
target_compile_definitions(qw_juce_headers INTERFACE
  JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
  $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
target_link_libraries(qw_juce_headers INTERFACE qw_juce_config)

# What the family's libraries link for the framework: its headers and switches, and the one
# compiled JUCE (deess-lite attaches the shared-code target to it once that exists).
add_library(qw_juce INTERFACE)
target_link_libraries(qw_juce INTERFACE qw_juce_headers)
