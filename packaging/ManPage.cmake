# Writes one program's man page from its own --help and --version, so the page
# always says what the program says. The build runs it:
#   cmake -DHELP2MAN=... -DGZIP=... -DPROGRAM=path -DDESCRIPTION=text -DOUTPUT=page.1.gz
#         [-DCOMMANDS=a,b,...] [-DVERSION_STRING=text] [-DSEE_ALSO=a,b,...] -P ManPage.cmake
# COMMANDS: subcommands whose --help goes into a COMMANDS section.
# VERSION_STRING: for a program without --version.
cmake_minimum_required(VERSION 3.25)

get_filename_component(dir "${PROGRAM}" DIRECTORY)
get_filename_component(name "${PROGRAM}" NAME)
# Run by name, not by path, so that usage lines show the name and no build folder.
set(ENV{PATH} "${dir}:$ENV{PATH}")
set(ENV{LC_ALL} C)

# Text for roff's no-fill mode: backslashes and leading dots or quotes would be
# read as requests, and a plain '-' may be printed as a hyphen.
function(roff_literal text out)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(include "")
if(COMMANDS)
  string(REPLACE "," ";" commands "${COMMANDS}")
  string(APPEND include "[COMMANDS]\n")
  execute_process(COMMAND ${name} --help OUTPUT_VARIABLE top_help ERROR_QUIET)
  foreach(command IN LISTS commands)
    execute_process(COMMAND ${name} ${command} --help
                    OUTPUT_VARIABLE help ERROR_QUIET RESULT_VARIABLE status)
    # A command this build does not have fails, or answers with the
    # program's own help.
    if(NOT status EQUAL 0 OR help STREQUAL top_help)
      message(STATUS "${name} has no command ${command}; left out of the man page")
      continue()
    endif()
    roff_literal("${help}" help)
    string(APPEND include ".SS \"${name} ${command}\"\n.nf\n${help}\n.fi\n")
  endforeach()
endif()
if(SEE_ALSO)
  string(REPLACE "," ";" pages "${SEE_ALSO}")
  list(REMOVE_ITEM pages "${name}")
endif()
if(pages)
  list(TRANSFORM pages REPLACE "^(.+)$" "\\\\fB\\1\\\\fR(1)")
  list(JOIN pages ",\n" pages)
  string(APPEND include "[SEE ALSO]\n${pages}\n")
endif()

get_filename_component(page "${OUTPUT}" NAME_WLE)
get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
set(include_file "${out_dir}/${page}.include")
file(WRITE "${include_file}" "${include}")

set(args --no-info --section=1 --manual "User Commands"
         "--name=${DESCRIPTION}" "--include=${include_file}" "--output=${out_dir}/${page}")
if(VERSION_STRING)
  list(APPEND args "--version-string=${VERSION_STRING}")
endif()
execute_process(COMMAND "${HELP2MAN}" ${args} ${name} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man could not make the man page of ${name}")
endif()
# Debian keeps man pages compressed, without a name or time stamp in the header.
execute_process(COMMAND "${GZIP}" -9nf "${out_dir}/${page}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${out_dir}/${page}")
endif()
