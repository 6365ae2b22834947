# The include rules of the floors (docs/architecture.md), checked over the sources:
#   core   the library: records, broker seam, state, configuration, adapters
#   sim    the simulator: shares nothing with the library
#   front  what both front ends share: core
#   cli    the one-shot subcommands: core, front
#   tui    the screen: core, front
#   app    main and the subcommand table: everything above
# Every `#include "..."` is resolved as the compiler would find it (beside the including file, then
# under each floor's folders) and the floor it lands in must be one the includer may use. An include
# found in no floor (a system, third-party or generated header) is not ours to check.
# Usage: cmake -DROOT=<source tree> -P cmake/check_layers.cmake   (exits non-zero on a breach)
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: pass -DROOT=<source tree>")
endif()

set(floors core sim front cli tui app)
set(may_use_core core)
set(may_use_sim sim)
set(may_use_front core front)
set(may_use_cli core front cli)
set(may_use_tui core front tui)
set(may_use_app core front cli tui app)
# The folders a floor's headers are included from.
set(roots_core core/src)
set(roots_sim sim/src)
set(roots_front front/src)
set(roots_cli cli/src)
set(roots_tui tui/src)
set(roots_app app)

# The floor a path under ROOT belongs to (its first folder), or empty.
function(floor_of path out)
  file(RELATIVE_PATH rel ${ROOT} ${path})
  string(REGEX MATCH "^[^/]+" first "${rel}")
  if(first IN_LIST floors)
    set(${out} ${first} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(breaches "")
foreach(floor IN LISTS floors)
  file(GLOB_RECURSE sources ${ROOT}/${floor}/*.cpp ${ROOT}/${floor}/*.h)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${source} DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
      # Beside the includer first, then its own floor, then every other floor (the compiler finds a
      # header of a floor the includer does not link only through a mistake in the build: still a breach).
      set(candidates ${here}/${name})
      foreach(f IN ITEMS ${floor} ${floors})
        foreach(root IN LISTS roots_${f})
          list(APPEND candidates ${ROOT}/${root}/${name})
        endforeach()
      endforeach()
      set(found "")
      foreach(candidate IN LISTS candidates)
        if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
          set(found ${candidate})
          break()
        endif()
      endforeach()
      if(NOT found)
        continue()
      endif()
      floor_of(${found} target)
      if(target AND NOT target IN_LIST may_use_${floor})
        file(RELATIVE_PATH rel_source ${ROOT} ${source})
        file(RELATIVE_PATH rel_found ${ROOT} ${found})
        list(JOIN may_use_${floor} ", " allowed)
        list(APPEND breaches "${rel_source} includes ${rel_found}: ${floor}/ may use only ${allowed}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(breaches)
  list(JOIN breaches "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
message(STATUS "include rules kept")
