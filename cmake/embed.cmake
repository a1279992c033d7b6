# derevu_embed(<out_var> <name> <file> [<name> <file> ...])
# Generates one C++ source per file defining `std::string_view derevu::assets::<name>()` over the
# file's bytes. The generator rewrites its output only when the content changed.
function(derevu_embed out_var)
  set(sources)
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name file)
    set(out ${CMAKE_BINARY_DIR}/embedded/${name}.cpp)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DINPUT=${file} -DOUTPUT=${out}
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
      COMMENT "Embedding ${name}")
    list(APPEND sources ${out})
  endwhile()
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()
