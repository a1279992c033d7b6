# cmake -DSOURCE_DIR=<repository> -DOUTPUT=<file> -P debian_copyright.cmake
# Writes the machine-readable copyright file of the Debian package (copyright-format 1.0) from the
# licence files themselves, so that it cannot drift from them: the MIT licence for everything, the
# SIL Open Font License for the embedded Familjen Grotesk faces.
set(font_dir src/app/fonts/familjen-grotesk)
file(READ ${SOURCE_DIR}/LICENSE mit)
file(READ ${SOURCE_DIR}/${font_dir}/LICENSE ofl)

# The holder as the licence names it: "Copyright (c) 2026 the derevu authors" gives "2026 the derevu authors".
if(NOT mit MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
  message(FATAL_ERROR "LICENSE names no copyright holder")
endif()
set(holder "${CMAKE_MATCH_1}")

# A licence text as the body of a "License:" field: every line indented by one space, an empty line
# written as " .", no trailing blanks or blank lines.
function(field_body out text)
  string(REGEX REPLACE "[ \t\r]+\n" "\n" text "${text}")
  string(STRIP "${text}" text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()

# The terms start where the notice above them ends.
string(FIND "${mit}" "Permission is hereby granted" at)
string(FIND "${ofl}" "SIL OPEN FONT LICENSE Version 1.1" ofl_at)
if(at LESS 0 OR ofl_at LESS 0)
  message(FATAL_ERROR "a licence file does not hold the expected terms")
endif()
string(SUBSTRING "${mit}" ${at} -1 mit_terms)
string(SUBSTRING "${ofl}" ${ofl_at} -1 ofl_terms)
field_body(mit_body "${mit_terms}")
field_body(ofl_body "${ofl_terms}")

file(WRITE ${OUTPUT}.new "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: derevu

Files: *
Copyright: ${holder}
License: MIT

Files: ${font_dir}/*
Copyright: 2021 The Familjen Grotesk Project Authors
License: OFL-1.1

License: MIT
${mit_body}

License: OFL-1.1
${ofl_body}
")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
