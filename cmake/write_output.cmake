# cmake -DOUTPUT=<file> -P write_output.cmake -- <command> [<argument>...]
# Runs the command and writes its standard output to OUTPUT, rewriting the file only when its
# content changed (so nothing that depends on it is redone for nothing). A command that fails, or
# writes to standard error, fails the build step with what it said.
set(command)
set(after_separator OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator ON)
  endif()
endforeach()
if(NOT command OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DOUTPUT=<file> -P write_output.cmake -- <command> [<argument>...]")
endif()

execute_process(COMMAND ${command} OUTPUT_FILE ${OUTPUT}.new ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  file(REMOVE ${OUTPUT}.new)
  message(FATAL_ERROR "${command}: status ${status}\n${errors}")
endif()
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
