# Writes the build's revision and date into OUTPUT (a C++ source); run by the build, not at configure time.
# Usage: cmake -DSOURCE_DIR=... -DOUTPUT=... -P build_stamp.cmake
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY ${SOURCE_DIR}
  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
string(TOLOWER "${commit}" commit)
# Exactly 12 digits (`--short` may answer more to stay unique).
if(commit MATCHES "^[0-9a-f]+$")
  string(SUBSTRING "${commit}" 0 12 commit)
else()
  set(commit "000000000000")
endif()
string(TIMESTAMP date "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${OUTPUT} "// Written by build_stamp.cmake.\n"
  "namespace vennart::build {\n"
  "extern const char* const git_commit;\n"
  "extern const char* const build_date;\n"
  "const char* const git_commit = \"${commit}\";\n"
  "const char* const build_date = \"${date}\";\n"
  "}  // namespace vennart::build\n")
