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

# The framework's build tool (juceaide) turns files into code: the page and the web view's helper.
# Left alone, the framework builds it while configuring, in every build folder, unoptimised and
# with debug information. It is the same program for every folder built from one JUCE tree, so it
# is built once per tree in the user's cache (VERDIGO_CACHE as scripts/setup reads it) and reused:
# a build with no build type, the quickest to compile, since the tool only copies bytes. That
# folder is an ordinary build of its own, brought up to date at every configure, so a tree whose
# sources changed rebuilds it; a lock keeps builds configured at once from building it together.
if(DEFINED ENV{VERDIGO_CACHE})
  set(verdigo_cache "$ENV{VERDIGO_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(verdigo_cache "$ENV{XDG_CACHE_HOME}/verdigo")
elseif(DEFINED ENV{HOME})
  set(verdigo_cache "$ENV{HOME}/.cache/verdigo")
else()
  set(verdigo_cache "${CMAKE_BINARY_DIR}")
endif()
file(REAL_PATH "${VERDIGO_JUCE_DIR}" verdigo_juce_real)
get_filename_component(verdigo_juce_name "${verdigo_juce_real}" NAME)
string(SHA256 verdigo_tool_key "${verdigo_juce_real};${CMAKE_GENERATOR}")
string(SUBSTRING "${verdigo_tool_key}" 0 12 verdigo_tool_key)
set(VERDIGO_JUCEAIDE_BUILD "${verdigo_cache}/juceaide/${verdigo_juce_name}-${verdigo_tool_key}")
file(LOCK "${VERDIGO_JUCEAIDE_BUILD}" DIRECTORY GUARD FILE TIMEOUT 3600)
if(NOT EXISTS "${VERDIGO_JUCEAIDE_BUILD}/JUCEToolsExport.cmake")
  message(STATUS "Building the framework's juceaide in ${VERDIGO_JUCEAIDE_BUILD}")
  set(launchers)
  foreach(lang C CXX)
    if(CMAKE_${lang}_COMPILER_LAUNCHER)
      list(APPEND launchers "-DCMAKE_${lang}_COMPILER_LAUNCHER=${CMAKE_${lang}_COMPILER_LAUNCHER}")
    endif()
  endforeach()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${VERDIGO_JUCE_DIR}" -B "${VERDIGO_JUCEAIDE_BUILD}"
            -G "${CMAKE_GENERATOR}" "-DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}"
            -DCMAKE_BUILD_TYPE= -DJUCE_BUILD_HELPER_TOOLS=ON ${launchers}
    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE "${VERDIGO_JUCEAIDE_BUILD}/JUCEToolsExport.cmake")
    message(FATAL_ERROR "Configuring juceaide failed:\n${output}")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${VERDIGO_JUCEAIDE_BUILD}"
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "Building juceaide failed:\n${output}")
endif()
file(LOCK "${VERDIGO_JUCEAIDE_BUILD}" DIRECTORY RELEASE)
include("${VERDIGO_JUCEAIDE_BUILD}/JUCEToolsExport.cmake")
get_target_property(verdigo_juceaide juce_tools::juceaide IMPORTED_LOCATION_NOCONFIG)
add_executable(juce::juceaide IMPORTED GLOBAL)
set_target_properties(juce::juceaide PROPERTIES IMPORTED_LOCATION "${verdigo_juceaide}")
# With this switch the framework takes the tool as given instead of building its own; the tool's
# target it then declares is outside the default build and never built here.
set(JUCE_BUILD_HELPER_TOOLS ON)

add_subdirectory("${VERDIGO_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)

find_package(PkgConfig REQUIRED)
# Debian's JUCE has its bundled codecs removed: the system's FLAC and Vorbis stand in.
pkg_check_modules(VERDIGO_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)

# The switches, shared by every JUCE build and by every library compiled against JUCE's headers.
add_library(qw_juce_config INTERFACE)
target_compile_definitions(qw_juce_config INTERFACE
  JUCE_USE_CURL=0
  JUCE_USE_FLAC=1
  JUCE_USE_OGGVORBIS=1
  JUCE_VST3_CAN_REPLACE_VST2=0
  JUCE_DISPLAY_SPLASH_SCREEN=0
  JUCE_REPORT_APP_USAGE=0
  JUCE_STRICT_REFCOUNTEDPOINTER=1
  JUCE_SILENCE_XCODE_15_LINKER_WARNING=1)
# Only the plug-in's build has the web view; the hosting build leaves it out.
add_library(qw_juce_web_view INTERFACE)
target_compile_definitions(qw_juce_web_view INTERFACE JUCE_WEB_BROWSER=1)

get_target_property(VERDIGO_JUCE_MODULES_DIR juce::juce_core INTERFACE_JUCE_MODULE_PATH)

# qw_juce_headers(NAME MODULES...): an interface target that sees the named modules' headers and
# no others. Each set gets an include folder of its own holding only those modules, so a library
# that links it cannot reach a module it does not name.
function(qw_juce_headers name)
  set(dir "${CMAKE_BINARY_DIR}/include/${name}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  set(available)
  foreach(m IN LISTS ARGN)
    file(CREATE_LINK "${VERDIGO_JUCE_MODULES_DIR}/${m}" "${dir}/${m}" SYMBOLIC)
    list(APPEND available JUCE_MODULE_AVAILABLE_${m}=1)
  endforeach()
  add_library(${name} INTERFACE)
  target_include_directories(${name} SYSTEM INTERFACE "${dir}")
  target_compile_definitions(${name} INTERFACE ${available}
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    $<IF:$<CONFIG:Debug>,DEBUG=1 _DEBUG=1,NDEBUG=1 _NDEBUG=1>)
  target_link_libraries(${name} INTERFACE qw_juce_config)
endfunction()

# qw_own_headers(TARGET PREFIX HEADERS...): the target's users see these headers, and only these,
# as <PREFIX/name.h>. The family's folders hold several targets (the engine interface sits beside
# the shell), so a folder on the include path would show one target's users the other's headers.
function(qw_own_headers target prefix)
  set(dir "${CMAKE_BINARY_DIR}/include/${target}")
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}/${prefix}")
  foreach(h IN LISTS ARGN)
    get_filename_component(leaf "${h}" NAME)
    file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}/${h}" "${dir}/${prefix}/${leaf}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()

# The framework's drawing, text-shaping and widget modules: no audio passes through them, and they
# are half of what a framework build compiles. Release builds compile them at -O1, which takes
# about a third less time than -O3; the audio modules, the plug-in clients and our own code keep
# the release level.
set(VERDIGO_JUCE_HARFBUZZ "${VERDIGO_JUCE_MODULES_DIR}/juce_graphics/juce_graphics_Harfbuzz.cpp")
set(VERDIGO_JUCE_TEXT_SHAPER "${CMAKE_BINARY_DIR}/juce_text_shaper/Harfbuzz.cpp")
set(VERDIGO_JUCE_GUI_SOURCES
  juce_graphics/juce_graphics.cpp
  juce_graphics/juce_graphics_Sheenbidi.c
  juce_gui_basics/juce_gui_basics.cpp
  juce_gui_extra/juce_gui_extra.cpp)
list(TRANSFORM VERDIGO_JUCE_GUI_SOURCES PREPEND "${VERDIGO_JUCE_MODULES_DIR}/")
list(APPEND VERDIGO_JUCE_GUI_SOURCES "${VERDIGO_JUCE_HARFBUZZ}" "${VERDIGO_JUCE_TEXT_SHAPER}")

# qw_juce_build_settings(TARGET): what a target that compiles the framework's modules needs. The
# framework's own arithmetic that the undefined-behaviour checks would stop at is well defined on
# every compiler we use: its number readers let integers wrap while they count digits, and its
# FLAC reader shifts negative samples left to scale them. Only our own code is held to those two.
function(qw_juce_build_settings target)
  if(VERDIGO_SANITIZE STREQUAL "address")
    target_compile_options(${target} PRIVATE -fno-sanitize=signed-integer-overflow,shift-base)
  endif()
  # Source options come after the target's on the command line, so this -O1 wins over -O3.
  set_source_files_properties(${VERDIGO_JUCE_GUI_SOURCES} TARGET_DIRECTORY ${target}
    PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O1>")
  if(NOT target STREQUAL "qw_juce_text_shaper")
    set_source_files_properties("${VERDIGO_JUCE_HARFBUZZ}" TARGET_DIRECTORY ${target}
      PROPERTIES HEADER_FILE_ONLY ON)
    target_link_libraries(${target} PRIVATE qw_juce_text_shaper)
  endif()
endfunction()

# The text shaper the graphics module carries (HarfBuzz, the largest file of any build) reads none
# of the framework's settings: every build would compile it to the same object. It is compiled
# once, here, and each build links that object in place of its own copy.
file(CONFIGURE OUTPUT "${VERDIGO_JUCE_TEXT_SHAPER}" CONTENT "#include \"${VERDIGO_JUCE_HARFBUZZ}\"\n")
add_library(qw_juce_text_shaper OBJECT "${VERDIGO_JUCE_TEXT_SHAPER}")
target_include_directories(qw_juce_text_shaper SYSTEM PRIVATE "${VERDIGO_JUCE_MODULES_DIR}")
target_compile_definitions(qw_juce_text_shaper PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
target_link_libraries(qw_juce_text_shaper
  PUBLIC juce::pkgconfig_juce_graphics_LINUX_DEPS PRIVATE juce::juce_recommended_config_flags)
qw_juce_build_settings(qw_juce_text_shaper)

# What the engine-level libraries (the engine interface, the frame, the de-esser, the Lite's
# rows) may see of the framework: its core and its audio buffers.
qw_juce_headers(qw_juce_engine_headers juce_core juce_audio_basics)

# The headless build: the framework's modules that need no window and no device, compiled once
# into a static library of their own for the renderer and the engine-level test programs. Its
# graphics module draws the renderer's plot into an image.
set(VERDIGO_HEADLESS_MODULES juce_core juce_audio_basics juce_audio_formats juce_events juce_graphics)
qw_juce_headers(qw_juce_headless_headers ${VERDIGO_HEADLESS_MODULES})
add_library(qw_juce_headless STATIC)
target_link_libraries(qw_juce_headless
  PRIVATE juce::juce_audio_formats juce::juce_graphics
  PUBLIC qw_juce_headless_headers PkgConfig::VERDIGO_CODECS juce::juce_recommended_config_flags
         juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
qw_juce_build_settings(qw_juce_headless)

# The plug-in's build: every module the deliverables use, compiled once inside the product's
# shared-code target, since the plug-in clients need the product's settings. The shell compiles
# against these headers; the programs that run the shell link qw_juce_plugin, to which the
# product attaches its shared-code target (link only, so that its identity macros reach the
# plug-in's own files and nothing else).
set(VERDIGO_PLUGIN_MODULES
  juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats
  juce_audio_devices juce_audio_processors juce_audio_utils juce_graphics juce_gui_basics
  juce_gui_extra juce_audio_plugin_client)
qw_juce_headers(qw_juce_plugin_headers ${VERDIGO_PLUGIN_MODULES})
target_link_libraries(qw_juce_plugin_headers INTERFACE qw_juce_web_view)
add_library(qw_juce_plugin INTERFACE)
target_link_libraries(qw_juce_plugin INTERFACE qw_juce_plugin_headers)
