# What `cmake --install <build> [--prefix P]` puts where, the files the build generates for it, and
# the Debian package (`cpack -G DEB` in the build folder). The completion scripts and the manual page
# are written by the program's own generators from the command tree, so they never drift from it.
include(GNUInstallDirs)
# Every file below is of this component unless it names another; the package takes this one alone.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

# The manual page comes from a small build-time tool over the same library, so the program's own
# command line keeps only what users call.
add_executable(derevu-man ${CMAKE_SOURCE_DIR}/src/man_page_main.cpp)
target_link_libraries(derevu-man PRIVATE derevu_core)

find_program(GZIP_PROGRAM gzip REQUIRED)
set(share_dir ${CMAKE_BINARY_DIR}/share)

# derevu_generate(<output> <dependencies> COMMAND <command>...): <output> is the standard output of
# the command, rewritten only when it changed.
function(derevu_generate output depends)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "COMMAND")
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${output} -P ${CMAKE_SOURCE_DIR}/cmake/write_output.cmake -- ${arg_COMMAND}
    DEPENDS ${depends} ${CMAKE_SOURCE_DIR}/cmake/write_output.cmake
    COMMENT "Writing ${output}"
    VERBATIM)
endfunction()

derevu_generate(${share_dir}/derevu.bash derevu COMMAND $<TARGET_FILE:derevu> completions bash)
derevu_generate(${share_dir}/_derevu derevu COMMAND $<TARGET_FILE:derevu> completions zsh)
derevu_generate(${share_dir}/derevu.fish derevu COMMAND $<TARGET_FILE:derevu> completions fish)
derevu_generate(${share_dir}/derevu.1 derevu-man COMMAND $<TARGET_FILE:derevu-man>)
# Compressed as Debian wants them (gzip -9, no name or time in the header, so the bytes are the same
# on every build).
derevu_generate(${share_dir}/derevu.1.gz ${share_dir}/derevu.1 COMMAND ${GZIP_PROGRAM} -9nc ${share_dir}/derevu.1)
derevu_generate(${share_dir}/changelog.gz ${CMAKE_SOURCE_DIR}/CHANGELOG.md
  COMMAND ${GZIP_PROGRAM} -9nc ${CMAKE_SOURCE_DIR}/CHANGELOG.md)
add_custom_command(
  OUTPUT ${share_dir}/copyright
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUTPUT=${share_dir}/copyright
          -P ${CMAKE_SOURCE_DIR}/cmake/debian_copyright.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${CMAKE_SOURCE_DIR}/src/app/fonts/familjen-grotesk/LICENSE
          ${CMAKE_SOURCE_DIR}/cmake/debian_copyright.cmake
  COMMENT "Writing the package's copyright file"
  VERBATIM)
add_custom_target(derevu_share ALL DEPENDS
  ${share_dir}/derevu.bash ${share_dir}/_derevu ${share_dir}/derevu.fish ${share_dir}/derevu.1
  ${share_dir}/derevu.1.gz ${share_dir}/changelog.gz ${share_dir}/copyright)

# `cmake --install` from a build that built only the program (`ninja derevu`): the generated files
# are made first; in a full build this finds them up to date.
install(CODE "
  execute_process(COMMAND \"${CMAKE_COMMAND}\" --build \"${CMAKE_BINARY_DIR}\" --target derevu_share
                  RESULT_VARIABLE derevu_share_built)
  if(NOT derevu_share_built EQUAL 0)
    message(FATAL_ERROR \"could not build the manual page and completion scripts (target derevu_share)\")
  endif()
")

install(TARGETS derevu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The engine where the front looks for it (DEREVU_ENGINE_FROM_BINDIR): <libexec dir>/derevu.
install(TARGETS derevu-engine RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/derevu)
# Installed without their debug information (a debug build's program is twenty times the size), as
# `cmake --install --strip` would; -DDEREVU_INSTALL_STRIP=OFF keeps it.
option(DEREVU_INSTALL_STRIP "Strip the installed program and engine of their debug information" ON)
if(DEREVU_INSTALL_STRIP AND CMAKE_STRIP)
  install(CODE "foreach(installed \"${CMAKE_INSTALL_BINDIR}/derevu\" \"${CMAKE_INSTALL_LIBEXECDIR}/derevu/derevu-engine\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${installed}\")
  endforeach()")
endif()
install(FILES ${share_dir}/derevu.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completion scripts where each shell's own loader finds them, with no start-up file to edit:
# bash-completion reads <data dir>/bash-completion/completions for each directory of XDG_DATA_DIRS
# (by default /usr/local/share and /usr/share); fish reads <data dir>/fish/vendor_completions.d.
install(FILES ${share_dir}/derevu.bash DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME derevu)
install(FILES ${share_dir}/derevu.fish DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
# zsh reads $fpath. Upstream zsh puts <prefix>/share/zsh/site-functions there, and Debian's zsh does so
# for /usr/local, but under /usr it reads share/zsh/vendor-completions instead (the directory for
# packages; /usr/share/zsh/site-functions is not on its fpath). So the prefix the files are installed
# under decides, when they are installed: a package (CPack installs under /usr) and
# `cmake --install --prefix /usr` on Debian get vendor-completions, every other prefix site-functions.
install(CODE [[
  string(REGEX REPLACE "/+$" "" derevu_prefix "${CMAKE_INSTALL_PREFIX}")
  if(derevu_prefix STREQUAL "/usr" AND EXISTS /etc/debian_version)
    set(derevu_zsh_dir share/zsh/vendor-completions)
  else()
    set(derevu_zsh_dir share/zsh/site-functions)
  endif()
]])
install(FILES ${share_dir}/_derevu DESTINATION "\${derevu_zsh_dir}")

# The skill documents, the licences and the changelog. The copyright file holds both licences in the
# form Debian reads; the licence files themselves stay beside it for readers of a `cmake --install`.
install(FILES ${CMAKE_SOURCE_DIR}/skills/SKILL.md ${CMAKE_SOURCE_DIR}/skills/BUILD-SKILL.md
  ${share_dir}/copyright ${share_dir}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT licence_files)
install(FILES ${CMAKE_SOURCE_DIR}/src/app/fonts/familjen-grotesk/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
  RENAME LICENSE.familjen-grotesk COMPONENT licence_files)

# The Debian package. Its Depends line comes from the binary's shared libraries (dpkg-shlibdeps, from
# dpkg-dev), never from a hand-written list.
set(DEREVU_PACKAGE_MAINTAINER "the derevu authors <derevu@example.org>" CACHE STRING
  "Maintainer field of the Debian package (name <address>)")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME derevu)
set(CPACK_PACKAGE_VENDOR "the derevu authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "JLCPCB electronic-parts catalogue search from the shell")
# The long description as dpkg shows it: lines under 80 columns, paragraphs apart.
set(CPACK_PACKAGE_DESCRIPTION "derevu searches the JLCPCB electronic-parts catalogue: one-shot queries
whose JSON answers pipe into jq, a whole BOM checked for parts, stock and cost
in one call, an MCP server for AI coding agents, and a small local web page
for browsing.

It carries its own catalogue backend, a SQLite full-text catalogue served over
HTTP on loopback, with a sample catalogue built in and an importer for public
catalogue dumps, so it needs no outside service. Shell completions for bash,
zsh and fish and a manual page are included.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DEREVU_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Debian keeps licences in the copyright file only, so the package takes the files of the default
# component alone and leaves the licence files (component licence_files) out.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};derevu;${CMAKE_INSTALL_DEFAULT_COMPONENT_NAME};/")
include(CPack)
