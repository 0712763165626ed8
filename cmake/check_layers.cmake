# The include rules between the back end's folders; run at every build and as a test:
# cmake -DROOT=<source tree> [-DSTAMP=<file written when the rules hold>] -P this file.
#
# An allow-list: every folder names the folders it may include, and an include of any folder it does not
# name fails, as does a folder that is not listed at all. The list itself must have no cycle, so the folders
# stay layered: the bottom (text, records, run-time helpers, files), the SQL helpers, the engine contract
# and the engines, the profile leaf (profiles, secrets, ids, private files), the SSH tunnel, the query
# registry and executor, the job registry, the connection layer (application state, open connections,
# their commands), the features, then the platform layer and the application.
#
# A file's folder is its first folder under core/ (core/engines/<kind>/ for an engine of its own), or
# platform/, or app/ (its commands in app/ipc/ included).
cmake_minimum_required(VERSION 3.20)
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source tree> [-DSTAMP=<file>] -P check_layers.cmake")
endif()

# The precompiled header (core/pch.hpp) takes standard and library headers only.
set(allowed_core "")
set(allowed_core_text "")
set(allowed_core_model core/text)
set(allowed_core_runtime core/model core/text)
set(allowed_core_os core/model core/text)
set(allowed_core_sql core/model core/text)
set(allowed_core_engines core/model core/runtime core/sql core/text)
set(engine_kind_allowed core/engines core/model core/runtime core/sql core/text)
set(allowed_core_engines_sqlite ${engine_kind_allowed})
set(allowed_core_engines_postgres ${engine_kind_allowed})
set(allowed_core_engines_mysql ${engine_kind_allowed})
set(allowed_core_filter core/engines core/model core/sql core/text)
set(allowed_core_profile core/engines core/model core/os core/text)
set(allowed_core_ssh core/model core/os core/profile core/runtime core/text)
set(allowed_core_query core/engines core/model core/profile core/runtime core/text)
set(allowed_core_jobs core/model core/profile core/runtime)
set(allowed_core_conn
  core/engines core/engines/mysql core/engines/postgres core/engines/sqlite core/jobs core/model core/os
  core/profile core/query core/runtime core/ssh core/text)
set(feature_allowed
  core/conn core/engines core/filter core/jobs core/model core/os core/profile core/query core/runtime core/sql
  core/text)
set(allowed_core_browse ${feature_allowed})
set(allowed_core_export ${feature_allowed})
set(allowed_core_import ${feature_allowed})
set(allowed_core_backup ${feature_allowed} core/engines/sqlite core/export)
set(allowed_core_query_persist ${feature_allowed})
set(allowed_core_migrate ${feature_allowed})
set(allowed_platform core/model core/os core/profile core/text)
set(allowed_app
  core/backup core/browse core/conn core/engines core/engines/postgres core/export core/import core/jobs
  core/migrate core/model core/os core/profile core/query core/query_persist core/runtime core/sql core/ssh
  core/text platform)

# The folder a path under ROOT belongs to, or "" for a path outside the checked tree.
function(layer_folder path out)
  if(path MATCHES "^core/engines/([a-z_]+)/")
    set(folder "core/engines/${CMAKE_MATCH_1}")
  elseif(path MATCHES "^(core/[a-z_]+)/")
    set(folder "${CMAKE_MATCH_1}")
  elseif(path MATCHES "^core/")
    set(folder core)
  elseif(path MATCHES "^(app|platform)/")
    set(folder "${CMAKE_MATCH_1}")
  else()
    set(folder "")
  endif()
  set(${out} "${folder}" PARENT_SCOPE)
endfunction()

function(allowed_var folder out)
  string(REPLACE "/" "_" name "${folder}")
  set(${out} "allowed_${name}" PARENT_SCOPE)
endfunction()

set(broken "")

# The list is layered: peel off folders whose allowed folders are all peeled already; what remains sits on
# a cycle (or names a folder that has no entry).
set(folders "")
get_cmake_property(variables VARIABLES)
foreach(variable ${variables})
  if(variable MATCHES "^allowed_(core|core_[a-z_]+|platform|app)$")
    set(folder "${CMAKE_MATCH_1}")
    string(REGEX REPLACE "^core_engines_" "core/engines/" folder "${folder}")
    string(REGEX REPLACE "^core_" "core/" folder "${folder}")
    list(APPEND folders "${folder}")
  endif()
endforeach()
set(remaining ${folders})
set(peeled "")
set(progress TRUE)
while(remaining AND progress)
  set(progress FALSE)
  foreach(folder ${remaining})
    allowed_var("${folder}" var)
    set(ready TRUE)
    foreach(below ${${var}})
      if(NOT below IN_LIST peeled)
        set(ready FALSE)
      endif()
    endforeach()
    if(ready)
      list(APPEND peeled "${folder}")
      list(REMOVE_ITEM remaining "${folder}")
      set(progress TRUE)
    endif()
  endforeach()
endwhile()
if(remaining)
  string(REPLACE ";" " " remaining "${remaining}")
  string(APPEND broken "  the allowed folders form a cycle (or name a folder without an entry) among: ${remaining}\n")
endif()

file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/core/*.hpp ${ROOT}/core/*.cpp ${ROOT}/platform/*.hpp ${ROOT}/platform/*.cpp
  ${ROOT}/app/*.hpp ${ROOT}/app/*.cpp)
foreach(source ${sources})
  layer_folder("${source}" from)
  allowed_var("${from}" var)
  if(NOT DEFINED ${var})
    string(APPEND broken "  ${source}: its folder ${from} has no entry in the allow-list\n")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" target "${line}")
    layer_folder("${target}" to)
    if(to STREQUAL "" OR to STREQUAL from)
      continue()
    endif()
    if(NOT to IN_LIST ${var})
      string(APPEND broken "  ${source} includes ${target} (${from} may not include ${to})\n")
    endif()
  endforeach()
endforeach()

if(broken)
  message(FATAL_ERROR "layer rules broken:\n${broken}")
endif()
list(LENGTH sources count)
message(STATUS "layer rules hold in ${count} files")
if(STAMP)
  file(TOUCH ${STAMP})
endif()
