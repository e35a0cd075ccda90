# The pages' font: Debian's Inter (fonts-inter), converted to WOFF2 at build
# time and embedded as fonts/inter-{weight}.woff2 next to the pages. Without
# the package or the converter the pages fall back to the next fonts in their
# list, and a warning says so.
function(quillon_ui_fonts out_var)
  set(${out_var} "" PARENT_SCOPE)
  find_program(WOFF2_COMPRESS woff2_compress)
  set(font_dir "/usr/share/fonts/opentype/inter")
  set(weights 400 500 600 700)
  set(names Regular Medium SemiBold Bold)
  if(NOT WOFF2_COMPRESS OR NOT EXISTS "${font_dir}/Inter-Regular.otf")
    message(WARNING "fonts-inter or woff2 missing (scripts/deps.sh installs them): the pages use fallback fonts")
    return()
  endif()
  set(work "${CMAKE_BINARY_DIR}/ui-fonts")
  set(pairs "")
  foreach(weight name IN ZIP_LISTS weights names)
    set(src "${font_dir}/Inter-${name}.otf")
    set(out "${work}/inter-${weight}.woff2")
    # woff2_compress writes its output beside its input.
    add_custom_command(
      OUTPUT "${out}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${work}"
      COMMAND ${CMAKE_COMMAND} -E copy "${src}" "${work}/inter-${weight}.otf"
      COMMAND ${WOFF2_COMPRESS} "${work}/inter-${weight}.otf" > /dev/null
      COMMAND ${CMAKE_COMMAND} -E remove "${work}/inter-${weight}.otf"
      DEPENDS "${src}"
      COMMENT "Converting Inter ${name} to WOFF2")
    list(APPEND pairs "fonts/inter-${weight}.woff2=${out}")
  endforeach()
  set(${out_var} "${pairs}" PARENT_SCOPE)
endfunction()
