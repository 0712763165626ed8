# Writes a C++ source that embeds every file of the built front end (DIST) into the executable and lists
# them by their served path with a content type. Run as: cmake -DDIST=... -DOUT=... -P embed_frontend.cmake
cmake_minimum_required(VERSION 3.25)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
if(NOT "index.html" IN_LIST files)
  message(FATAL_ERROR "the front-end build in ${DIST} has no index.html")
endif()

function(content_type_of path out)
  get_filename_component(ext "${path}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  set(types
    ".html=text/html\\; charset=utf-8" ".js=text/javascript\\; charset=utf-8" ".css=text/css\\; charset=utf-8"
    ".json=application/json" ".svg=image/svg+xml" ".png=image/png" ".ico=image/x-icon" ".woff2=font/woff2"
    ".woff=font/woff" ".ttf=font/ttf" ".txt=text/plain\\; charset=utf-8" ".map=application/json")
  set(found "application/octet-stream")
  foreach(pair IN LISTS types)
    string(FIND "${pair}" "=" eq)
    string(SUBSTRING "${pair}" 0 ${eq} key)
    math(EXPR start "${eq} + 1")
    string(SUBSTRING "${pair}" ${start} -1 value)
    if(key STREQUAL ext)
      set(found "${value}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(asm "")
set(decls "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  # Source maps and compressed twins are not served.
  if(rel MATCHES "\\.(map|gz|br)$")
    continue()
  endif()
  set(sym "vennart_frontend_file_${index}")
  file(SIZE "${DIST}/${rel}" size)
  string(APPEND asm "    .globl ${sym}\n    .hidden ${sym}\n    .balign 16\n${sym}:\n    .incbin \"${DIST}/${rel}\"\n")
  string(APPEND decls "extern \"C\" const char ${sym}[];\n")
  content_type_of("${rel}" type)
  string(APPEND table "    {\"/${rel}\", \"${type}\", {${sym}, ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from the front-end build; do not edit.\n#include \"platform/frontend_files.hpp\"\n\n")
string(APPEND text "asm(R\"(\n    .pushsection .rodata.vennart_frontend,\"a\",@progbits\n${asm}    .byte 0\n    .popsection\n)\");\n\n")
string(APPEND text "${decls}\nnamespace vennart {\n\nconst EmbeddedFile kEmbeddedFrontendFiles[] = {\n${table}};\n")
string(APPEND text "const std::size_t kEmbeddedFrontendFileCount = ${index};\n\n}  // namespace vennart\n")

# Rewritten every run: the embedded bytes may change under the same file names.
file(WRITE "${OUT}" "${text}")
