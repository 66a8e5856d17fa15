# DW_CLANG_TIDY: every C++ file is also checked by clang-tidy with the checks in .clang-tidy while
# it compiles; a finding fails the build (WarningsAsErrors there).
if(NOT DW_CLANG_TIDY)
  return()
endif()
find_program(DW_CLANG_TIDY_EXE NAMES clang-tidy-14 clang-tidy)
if(NOT DW_CLANG_TIDY_EXE)
  message(FATAL_ERROR "DW_CLANG_TIDY is ON but no clang-tidy was found: "
                      "run scripts/install-deps.sh (package clang-tidy-14) or switch the option off")
endif()
# Findings in the project's own headers only: neither the build tree (generated files, the patched
# toml++ copy) nor system headers. The source path is matched literally.
string(REGEX REPLACE "([][+.*?()^$|\\\\])" "\\\\\\1" dw_source_re "${PROJECT_SOURCE_DIR}")
set(CMAKE_CXX_CLANG_TIDY "${DW_CLANG_TIDY_EXE}"
    "--header-filter=^${dw_source_re}/(bench|cmd|fuzz|internal|tests|tools)/")
