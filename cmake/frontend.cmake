# The front end: its npm packages installed from the lock file, its Vite build, and a generated source that
# embeds the build output. Included by platform/, whose library serves the files.
set(VENNART_FRONTEND_DIR ${PROJECT_SOURCE_DIR}/frontend)
set(VENNART_FRONTEND_DIST ${CMAKE_BINARY_DIR}/frontend/dist)
set(VENNART_FRONTEND_SOURCE ${CMAKE_BINARY_DIR}/generated/frontend_files_data.cpp)

find_program(NODE_PROGRAM node REQUIRED)
find_program(NPM_PROGRAM npm REQUIRED)
execute_process(COMMAND ${NODE_PROGRAM} --version OUTPUT_VARIABLE node_version OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^v" "" node_version "${node_version}")
if(node_version VERSION_LESS 20.19)
  message(FATAL_ERROR "The front end needs Node.js 20.19 or later; ${NODE_PROGRAM} is ${node_version}.")
endif()

# Installs the npm packages of the project in DIR from its lock file when the lock changes; sets OUT to the
# file that stands for the installation. npm writes node_modules/.package-lock.json at the end of every
# install, so it means "installed from this lock" to every build folder of the tree.
function(vennart_npm_install dir out)
  set(installed ${dir}/node_modules/.package-lock.json)
  add_custom_command(
    OUTPUT ${installed}
    COMMAND ${NPM_PROGRAM} ci --no-audit --no-fund --loglevel=error
    COMMAND ${CMAKE_COMMAND} -E touch ${installed}
    DEPENDS ${dir}/package.json ${dir}/package-lock.json
    WORKING_DIRECTORY ${dir}
    COMMENT "Installing the npm packages of ${dir}"
    VERBATIM)
  set(${out} ${installed} PARENT_SCOPE)
endfunction()

vennart_npm_install(${VENNART_FRONTEND_DIR} installed)

file(GLOB_RECURSE frontend_inputs CONFIGURE_DEPENDS
  ${VENNART_FRONTEND_DIR}/src/*
  ${VENNART_FRONTEND_DIR}/public/*
  ${VENNART_FRONTEND_DIR}/build-tools/*)
list(FILTER frontend_inputs EXCLUDE REGEX "\\.test\\.tsx?$")
list(FILTER frontend_inputs EXCLUDE REGEX "/src/transport/generated/")
add_custom_command(
  OUTPUT ${VENNART_FRONTEND_SOURCE}
  COMMAND ${NPM_PROGRAM} run --silent build -- --outDir ${VENNART_FRONTEND_DIST} --emptyOutDir --logLevel warn
  COMMAND ${CMAKE_COMMAND} -DDIST=${VENNART_FRONTEND_DIST} -DOUT=${VENNART_FRONTEND_SOURCE}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_frontend.cmake
  DEPENDS ${installed} ${frontend_inputs} ${VENNART_IPC_BINDINGS}
          ${VENNART_FRONTEND_DIR}/index.html ${VENNART_FRONTEND_DIR}/vite.config.ts
          ${VENNART_FRONTEND_DIR}/tsconfig.json ${PROJECT_SOURCE_DIR}/cmake/embed_frontend.cmake
  WORKING_DIRECTORY ${VENNART_FRONTEND_DIR}
  COMMENT "Building the front end"
  VERBATIM)
