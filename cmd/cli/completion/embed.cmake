# Writes a C++ source that holds each completion script template as it is in its file, so the
# tool prints the same bytes. Run as:
#   cmake -DOUT=<file.cpp> -DDIR=<this folder> -P embed.cmake
# Each template becomes `kXxxCompletionTemplate` (declared in cmd/cli/completion_templates.h).
set(text "// Generated from cmd/cli/completion/ by embed.cmake: edit the scripts there.\n")
string(APPEND text "#include \"cmd/cli/completion_templates.h\"\n\nnamespace diskwarden::cli {\n")
foreach(pair "Bash=diskwarden.bash" "Zsh=diskwarden.zsh" "Fish=diskwarden.fish"
             "PowerShell=diskwarden.ps1")
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 shell)
  list(GET pair 1 file)
  file(READ ${DIR}/${file} script)
  string(FIND "${script}" ")dw_script\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end marker")
  endif()
  string(APPEND text "\nconst std::string_view k${shell}CompletionTemplate =\n"
                     "    R\"dw_script(${script})dw_script\";\n")
endforeach()
string(APPEND text "\n}  // namespace diskwarden::cli\n")
file(WRITE ${OUT}.new "${text}")
# Only a changed text touches the source, so an unchanged script rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
