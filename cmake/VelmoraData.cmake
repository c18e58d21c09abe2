# What the desktop needs of data/, built into the build tree: the icon rendered from its SVG at
# every installed size, the window icon's pixel table made from the 48 px rendering (so the
# running window shows the same picture as the menu), and the compressed manual page and changelog.

find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(GZIP gzip REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(VELMORA_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/velmora.svg)
set(VELMORA_ICON_SIZES 16 32 48 64 128 256)
set(VELMORA_DATA_DIR ${PROJECT_BINARY_DIR}/data)

set(velmora_data_outputs)
foreach(size IN LISTS VELMORA_ICON_SIZES)
  set(dir ${VELMORA_DATA_DIR}/icons/${size}x${size})
  add_custom_command(
    OUTPUT ${dir}/velmora.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${dir}/velmora.png
            ${VELMORA_ICON_SVG}
    DEPENDS ${VELMORA_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND velmora_data_outputs ${dir}/velmora.png)
endforeach()

set(velmora_icon_pixels ${PROJECT_BINARY_DIR}/generated/VelmoraIconPixels.h)
add_custom_command(
  OUTPUT ${velmora_icon_pixels}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/icon_pixels.py
          ${VELMORA_DATA_DIR}/icons/48x48/velmora.png ${velmora_icon_pixels}
  DEPENDS ${VELMORA_DATA_DIR}/icons/48x48/velmora.png ${CMAKE_CURRENT_LIST_DIR}/icon_pixels.py
  COMMENT "Making the window icon's pixel table"
  VERBATIM)
target_sources(velmora_x11 PRIVATE ${velmora_icon_pixels})
target_include_directories(velmora_x11 PRIVATE ${PROJECT_BINARY_DIR}/generated)

# Compressed without name or time stamp, so that a rebuild gives the same bytes.
foreach(file velmora.6 changelog)
  add_custom_command(
    OUTPUT ${VELMORA_DATA_DIR}/${file}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/${file} ${VELMORA_DATA_DIR}/${file}
    COMMAND ${GZIP} -9nf ${VELMORA_DATA_DIR}/${file}
    DEPENDS ${PROJECT_SOURCE_DIR}/data/${file}
    VERBATIM)
  list(APPEND velmora_data_outputs ${VELMORA_DATA_DIR}/${file}.gz)
endforeach()

add_custom_target(velmora_data ALL DEPENDS ${velmora_data_outputs})
