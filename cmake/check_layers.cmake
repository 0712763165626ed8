# The include rules between the back end's layers; run as a test: cmake -DROOT=<source tree> -P this file.
# Each rule names the files it covers (a path prefix under ROOT) and the include prefixes they may not use.
# A broken rule lists every offending line and fails.
#
# The lower layers know nothing of the ones above them: records, text and run-time helpers stand alone;
# the SQL helpers work on records, not on the engine contract; engines are reached through connections
# (the connect step lives with them), never the other way round; the query registry holds queries and
# results, not connections; nothing in core reaches into the application or the platform layer.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> -P check_layers.cmake")
endif()

set(rules
  "core/model/|core/conn/ core/engines/ core/query/ core/ssh/ core/sql/ core/browse/ core/filter/"
  "core/runtime/|core/model/ core/conn/ core/engines/ core/query/ core/ssh/ core/sql/ core/browse/"
  "core/text/|core/model/ core/conn/ core/engines/ core/query/ core/ssh/ core/sql/ core/browse/"
  "core/os/|core/conn/ core/engines/ core/query/ core/ssh/ core/sql/ core/browse/ core/filter/"
  "core/sql/|core/engines/ core/conn/ core/query/ core/ssh/ core/browse/ core/filter/"
  "core/engines/|core/conn/ core/query/ core/ssh/ core/browse/ core/filter/"
  "core/query/query_registry|core/conn/ core/ssh/"
  "core/|app/ platform/"
)

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/core/*.hpp ${ROOT}/core/*.cpp)
set(broken "")
foreach(source ${sources})
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(rule ${rules})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 covered)
    list(GET parts 1 forbidden)
    string(FIND "${source}" "${covered}" at)
    if(NOT at EQUAL 0)
      continue()
    endif()
    string(REPLACE " " ";" forbidden "${forbidden}")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
      foreach(prefix ${forbidden})
        string(FIND "${target}" "${prefix}" hit)
        if(hit EQUAL 0)
          string(APPEND broken "  ${source} includes ${target} (${covered} may not include ${prefix})\n")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "layer rules broken:\n${broken}")
endif()
list(LENGTH sources count)
message(STATUS "layer rules hold in ${count} files")
