# Turns every file below a folder into a byte array compiled into a static
# library, with a lookup table by relative path ("css/styles.css").
#
# EXTRA takes files made at build time, as "relative/path=/absolute/file"
# pairs; they are listed in the same table but compiled in a second source,
# so a change to a page does not rewrite and recompile the large ones.
function(embed_files target dir name)
  cmake_parse_arguments(EMBED "" "" "EXTRA" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS RELATIVE "${dir}" "${dir}/*")
  list(SORT files)
  set(out_cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  set(inputs "")
  foreach(f IN LISTS files)
    list(APPEND inputs "${dir}/${f}")
  endforeach()
  set(sources "${out_cpp}")
  # Lists cannot cross the command line as they are: pairs are joined with "|".
  set(extra_arg "")
  if(EMBED_EXTRA)
    set(extra_cpp "${CMAKE_CURRENT_BINARY_DIR}/${name}_extra.cpp")
    set(extra_files "")
    foreach(pair IN LISTS EMBED_EXTRA)
      string(FIND "${pair}" "=" eq)
      math(EXPR after "${eq} + 1")
      string(SUBSTRING "${pair}" ${after} -1 abs)
      list(APPEND extra_files "${abs}")
    endforeach()
    string(REPLACE ";" "|" extra_arg "${EMBED_EXTRA}")
    add_custom_command(
      OUTPUT "${extra_cpp}"
      COMMAND ${CMAKE_COMMAND} "-DEXTRA=${extra_arg}" -DNAME=${name} -DOUT=${extra_cpp} -DPART=extra
              -P "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
      DEPENDS ${extra_files} "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
      COMMENT "Embedding the build-time files of ${name}"
      VERBATIM)
    list(APPEND sources "${extra_cpp}")
    # The table needs their sizes.
    list(APPEND inputs ${extra_files})
  endif()
  add_custom_command(
    OUTPUT "${out_cpp}"
    COMMAND ${CMAKE_COMMAND} -DDIR=${dir} -DNAME=${name} -DOUT=${out_cpp} "-DEXTRA=${extra_arg}"
            -P "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS ${inputs} "${CMAKE_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "Embedding ${dir}"
    VERBATIM)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}/src")
endfunction()
