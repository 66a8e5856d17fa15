# Writes a C++ source that holds each completion script template as it is in its file, so the
# tool prints the same bytes: the table behind CompletionTemplates() (declared in
# cmd/cli/completion_templates.h), one entry per shell of shells.cmake. Run as:
#   cmake -DOUT=<file.cpp> -DDIR=<this folder> -P embed.cmake
include(${DIR}/shells.cmake)
set(text "// Generated from cmd/cli/completion/ by embed.cmake: edit the scripts there.\n")
string(APPEND text "#include \"cmd/cli/completion_templates.h\"\n\nnamespace diskwarden::cli {\n")
string(APPEND text "namespace {\n\nconst CompletionTemplate kTemplates[] = {\n")
foreach(entry ${DW_COMPLETION_SHELLS})
  string(REPLACE " " ";" entry "${entry}")
  list(GET entry 0 shell)
  list(GET entry 1 file)
  file(READ ${DIR}/${file} script)
  string(FIND "${script}" ")dw_script\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's end marker")
  endif()
  string(APPEND text "    {\"${shell}\",\n     R\"dw_script(${script})dw_script\"},\n")
endforeach()
string(APPEND text "};\n\n}  // namespace\n\n"
                   "std::span<const CompletionTemplate> CompletionTemplates() { return kTemplates; }\n")
string(APPEND text "\n}  // namespace diskwarden::cli\n")
file(WRITE ${OUT}.new "${text}")
# Only a changed text touches the source, so an unchanged script rebuilds nothing.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${OUT}.new ${OUT})
file(REMOVE ${OUT}.new)
