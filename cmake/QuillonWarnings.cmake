# Compiler warnings for the project's own targets (libraries, adapters, simulator, CLI, tests,
# benchmarks), with QUILLON_WERROR turning them into errors. Third-party code is not checked:
# its headers come in through imported targets (find_package, pkg-config IMPORTED_TARGET) or
# /usr/include, which the compiler treats as system headers and does not warn about.
#
# Include after every add_subdirectory() and call quillon_apply_warnings(): it walks the source
# tree and sets the flags on every target built here, so a new target gets them without
# anyone remembering to ask. QUILLON_WERROR is declared with the other options.
set(QUILLON_WARNING_FLAGS
  -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual -Wold-style-cast -Wpedantic)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # clang's -Wconversion also covers 64-to-32 shortening and integer-to-float precision loss
  # that g++ does not report; the code is kept clean under g++'s meaning of these two.
  list(APPEND QUILLON_WARNING_FLAGS -Wconversion -Wsign-conversion)
endif()
if(QUILLON_WERROR)
  list(APPEND QUILLON_WARNING_FLAGS -Werror)
endif()

function(_quillon_warnings_in_dir dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE ${QUILLON_WARNING_FLAGS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _quillon_warnings_in_dir(${sub})
  endforeach()
endfunction()

function(quillon_apply_warnings)
  _quillon_warnings_in_dir(${PROJECT_SOURCE_DIR})
endfunction()
