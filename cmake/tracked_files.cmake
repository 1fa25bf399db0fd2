# cmake -DROOT=<tree> -DOUT=<list> -P tracked_files.cmake: writes the files git tracks under
# ROOT (relative to it, one a line, after the line "#tracked") to OUT, or "#walk" when ROOT is
# in no git work tree. OUT is rewritten only when its text changes, so what depends on it is
# built again only then (a file added to git, or one removed).
execute_process(COMMAND git -c core.quotePath=false -C "${ROOT}" ls-files --cached -- .
  OUTPUT_VARIABLE files RESULT_VARIABLE status ERROR_QUIET)
if(status EQUAL 0)
  set(text "#tracked\n${files}")
else()
  set(text "#walk\n")
endif()
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
