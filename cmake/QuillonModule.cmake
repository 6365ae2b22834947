# The shared objects of quillon-cli: the core library it links (core/CMakeLists.txt) and the modules it
# loads from its own folder on first use, so that a run which does not need a module never loads the
# libraries behind it. Everything is written to QUILLON_PROGRAM_DIR, beside quillon-cli.
#
# Run paths. quillon-cli and the modules find libquillon-core.so through $ORIGIN, the folder of the
# file that needs it, and nowhere else (BUILD_RPATH_USE_ORIGIN: the build tree's absolute folder is
# not written into them). So the program folder is the unit to copy: quillon-cli and libquillon-core.so
# together run anywhere (tests/cli/cli_module_test.cpp copies them), with whichever modules are beside
# them; a copy never falls back on the library of a later build in the build tree, whose records may
# no longer match its own. The test programs, which are never copied, keep CMake's own run paths.

# --no-undefined: a shared object that calls something nothing it links defines fails at its link, not
# at dlopen or at the first call. --as-needed: it needs only the libraries it calls. clang links its
# sanitizer runtimes into the executable alone, so a sanitizer or fuzz build with clang leaves their
# functions undefined in shared objects until they are loaded: no --no-undefined there.
function(quillon_link_closed target)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (QUILLON_SANITIZE OR QUILLON_FUZZ)))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES BUILD_RPATH_USE_ORIGIN ON)
endfunction()

# quillon_add_module(<target> OUTPUT <file name without .so> SOURCES <files>... [LINKS <targets>...])
# A module of quillon-cli: <QUILLON_PROGRAM_DIR>/<OUTPUT>.so. It exports its entry point and nothing
# else (hidden visibility, the version script QUILLON_MODULE_EXPORTS, and --exclude-libs,ALL for the
# symbols of the static libraries it links); it uses the process's one C++ runtime and one core
# library. Building quillon-cli builds every module (app/CMakeLists.txt reads QUILLON_MODULES).
function(quillon_add_module target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT" "SOURCES;LINKS")
  if(NOT arg_OUTPUT OR NOT arg_SOURCES)
    message(FATAL_ERROR "quillon_add_module(${target}): OUTPUT and SOURCES are required")
  endif()
  add_library(${target} MODULE ${arg_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME ${arg_OUTPUT}
    LIBRARY_OUTPUT_DIRECTORY ${QUILLON_PROGRAM_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${QUILLON_MODULE_EXPORTS})
  target_link_libraries(${target} PRIVATE ${arg_LINKS})
  target_link_options(${target} PRIVATE -Wl,--version-script=${QUILLON_MODULE_EXPORTS} -Wl,--exclude-libs,ALL)
  quillon_link_closed(${target})
  set_property(GLOBAL APPEND PROPERTY QUILLON_MODULES ${target})
endfunction()
