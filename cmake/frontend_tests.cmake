# The front end's unit tests (Vitest, label "frontend"), its lint and formatting check, and the browser runs
# (playwright-core driving Debian's Chromium against the real executable, labels "e2e" and "services": they need
# the test services' Secret Service).
set(e2e_dir ${PROJECT_SOURCE_DIR}/tests/e2e)
vennart_npm_install(${e2e_dir} e2e_installed)
add_custom_target(e2e_packages ALL DEPENDS ${e2e_installed})

add_test(NAME frontend_unit COMMAND ${NPM_PROGRAM} test --silent WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set(frontend_env "")
if(TARGET ipc_commands_json)
  # The transport's methods and argument keys are held against the command list of this build.
  list(APPEND frontend_env "VENNART_IPC_COMMANDS=${CMAKE_BINARY_DIR}/ipc_commands.json")
endif()
set_tests_properties(frontend_unit PROPERTIES LABELS frontend TIMEOUT 600 ENVIRONMENT "${frontend_env}")

# The lint (TypeScript's and the hooks' rules, and the folder layers: an import cycle fails it) and the
# formatting check.
add_test(NAME frontend_lint COMMAND ${NPM_PROGRAM} run --silent lint WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
add_test(NAME frontend_format COMMAND ${NPM_PROGRAM} run --silent format:check
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/frontend)
set_tests_properties(frontend_lint frontend_format PROPERTIES LABELS frontend TIMEOUT 600)

add_test(NAME e2e_browser COMMAND ${NODE_PROGRAM} --test --test-concurrency=1 specs/ WORKING_DIRECTORY ${e2e_dir})
set_tests_properties(e2e_browser PROPERTIES LABELS "e2e;services" TIMEOUT 900
  ENVIRONMENT "VENNART_BINARY=$<TARGET_FILE:vennart>")

# The real window under a virtual display, driven by WebKit's WebDriver.
find_program(XVFB_RUN_PROGRAM xvfb-run REQUIRED)
add_test(NAME e2e_window
  COMMAND ${XVFB_RUN_PROGRAM} --auto-servernum --server-args=-screen\ 0\ 1600x1000x24
          ${NODE_PROGRAM} --test --test-concurrency=1 window/
  WORKING_DIRECTORY ${e2e_dir})
set_tests_properties(e2e_window PROPERTIES LABELS "e2e;services" TIMEOUT 900
  ENVIRONMENT "VENNART_BINARY=$<TARGET_FILE:vennart>")
