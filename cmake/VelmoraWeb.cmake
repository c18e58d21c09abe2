# The page around the WebAssembly program: site/ with the page, the program's script, module and
# worker, the service worker, the icons and the web app manifest; and the zip of it.

find_program(RSVG_CONVERT rsvg-convert REQUIRED)

set(VELMORA_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/velmora.svg)
set(VELMORA_SITE_DIR ${PROJECT_BINARY_DIR}/site)
set(velmora_page_dir ${PROJECT_SOURCE_DIR}/src/platform/web/page)
set(velmora_page_files index.html velmora.css manifest.webmanifest)

set(velmora_site_outputs)
foreach(file IN LISTS velmora_page_files)
  add_custom_command(
    OUTPUT ${VELMORA_SITE_DIR}/${file}
    COMMAND ${CMAKE_COMMAND} -E copy ${velmora_page_dir}/${file} ${VELMORA_SITE_DIR}/${file}
    DEPENDS ${velmora_page_dir}/${file}
    VERBATIM)
  list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/${file})
endforeach()

# How to serve the folder, for whoever has only the folder (the zip).
add_custom_command(
  OUTPUT ${VELMORA_SITE_DIR}/README.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/web/README.txt
          ${VELMORA_SITE_DIR}/README.txt
  DEPENDS ${PROJECT_SOURCE_DIR}/data/web/README.txt
  VERBATIM)
list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/README.txt)

# page.js reads the memory it shares with the program at the offsets the program's headers
# define: a small program built from those headers prints them, and they take the place of
# PAGE_CONSTANTS in page.js.
add_executable(velmora_page_constants src/platform/web/PageConstants.cpp)
target_link_libraries(velmora_page_constants PRIVATE velmora_web_logic)
target_link_options(velmora_page_constants PRIVATE -sENVIRONMENT=node -sEXIT_RUNTIME=1)
add_custom_command(
  OUTPUT ${VELMORA_SITE_DIR}/page.js
  COMMAND ${CMAKE_COMMAND} -DNODE=${VELMORA_NODE} -DCONSTANTS=$<TARGET_FILE:velmora_page_constants>
          -DPAGE=${velmora_page_dir}/page.js -DOUTPUT=${VELMORA_SITE_DIR}/page.js
          -P ${PROJECT_SOURCE_DIR}/cmake/page_constants.cmake
  DEPENDS velmora_page_constants ${velmora_page_dir}/page.js
          ${PROJECT_SOURCE_DIR}/cmake/page_constants.cmake
  COMMENT "Writing page.js with the shared memory's layout"
  VERBATIM)
list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/page.js)

add_custom_command(
  OUTPUT ${VELMORA_SITE_DIR}/velmora.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${VELMORA_ICON_SVG} ${VELMORA_SITE_DIR}/velmora.svg
  DEPENDS ${VELMORA_ICON_SVG}
  VERBATIM)
list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/velmora.svg)

# The title bar's and the browser tab's icon (32), the home screen's (180, 192, 512).
foreach(size IN ITEMS 32 180 192 512)
  add_custom_command(
    OUTPUT ${VELMORA_SITE_DIR}/velmora-${size}.png
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size}
            --output=${VELMORA_SITE_DIR}/velmora-${size}.png ${VELMORA_ICON_SVG}
    DEPENDS ${VELMORA_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/velmora-${size}.png)
endforeach()

# The installed app's icon where the system masks icons to a shape of its own (a circle, a
# squircle): the artwork at 80 % on a full square of its black, so that no mask cuts into it.
file(READ ${VELMORA_ICON_SVG} velmora_icon_source)
string(REGEX REPLACE ".*<svg[^>]*viewBox=\"0 0 256 256\"[^>]*>(.*)</svg>.*" "\\1"
       velmora_icon_body "${velmora_icon_source}")
if(velmora_icon_body STREQUAL velmora_icon_source)
  message(FATAL_ERROR "${VELMORA_ICON_SVG}: expected an <svg> with viewBox 0 0 256 256")
endif()
set(velmora_maskable_svg ${PROJECT_BINARY_DIR}/velmora-maskable.svg)
file(CONFIGURE OUTPUT ${velmora_maskable_svg} CONTENT
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\" viewBox=\"0 0 512 512\">
<rect width=\"512\" height=\"512\" fill=\"#000000\"/>
<g transform=\"translate(51.2 51.2) scale(1.6)\">@velmora_icon_body@</g>
</svg>
" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMORA_ICON_SVG})
add_custom_command(
  OUTPUT ${VELMORA_SITE_DIR}/velmora-maskable-512.png
  COMMAND ${RSVG_CONVERT} --width=512 --height=512
          --output=${VELMORA_SITE_DIR}/velmora-maskable-512.png ${velmora_maskable_svg}
  DEPENDS ${velmora_maskable_svg}
  COMMENT "Rendering the maskable icon"
  VERBATIM)
list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/velmora-maskable-512.png)

# What the linker made: the script, the module and the threads' worker script.
set(velmora_program_files velmora.js velmora.wasm velmora.worker.js)
set(velmora_program_outputs)
foreach(file IN LISTS velmora_program_files)
  list(APPEND velmora_program_outputs ${VELMORA_SITE_DIR}/${file})
endforeach()
add_custom_command(
  OUTPUT ${velmora_program_outputs}
  COMMAND ${CMAKE_COMMAND} -E copy ${velmora_program_files} ${VELMORA_SITE_DIR}/
  WORKING_DIRECTORY $<TARGET_FILE_DIR:velmora>
  DEPENDS velmora
  VERBATIM)
list(APPEND velmora_site_outputs ${velmora_program_outputs})

# The service worker, naming this build and the files it keeps for opening offline: those the
# page loads. The home-screen icons are the browser's to fetch when it installs the page.
set(velmora_kept_files index.html page.js velmora.css velmora.js velmora.wasm velmora.worker.js
    manifest.webmanifest velmora.svg velmora-32.png)
set(velmora_kept_outputs)
foreach(file IN LISTS velmora_kept_files)
  list(APPEND velmora_kept_outputs ${VELMORA_SITE_DIR}/${file})
endforeach()
add_custom_command(
  OUTPUT ${VELMORA_SITE_DIR}/sw.js
  COMMAND ${CMAKE_COMMAND} -DSITE=${VELMORA_SITE_DIR} -DTEMPLATE=${velmora_page_dir}/sw.js.in
          "-DFILES=${velmora_kept_files}" -P ${PROJECT_SOURCE_DIR}/cmake/VelmoraServiceWorker.cmake
  DEPENDS ${velmora_kept_outputs} ${velmora_page_dir}/sw.js.in
          ${PROJECT_SOURCE_DIR}/cmake/VelmoraServiceWorker.cmake
  COMMENT "Writing the service worker for this build"
  VERBATIM)
list(APPEND velmora_site_outputs ${VELMORA_SITE_DIR}/sw.js)

# The zip unpacks to one folder named after the release.
set(velmora_web_name velmora-${PROJECT_VERSION}-web)
set(velmora_web_zip ${PROJECT_BINARY_DIR}/${velmora_web_name}.zip)
set(velmora_zip_stage ${PROJECT_BINARY_DIR}/zip-stage)
add_custom_command(
  OUTPUT ${velmora_web_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${velmora_zip_stage}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VELMORA_SITE_DIR}
          ${velmora_zip_stage}/${velmora_web_name}
  COMMAND ${CMAKE_COMMAND} -E chdir ${velmora_zip_stage}
          ${CMAKE_COMMAND} -E tar cf ${velmora_web_zip} --format=zip ${velmora_web_name}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${velmora_zip_stage}
  DEPENDS ${velmora_site_outputs}
  COMMENT "Packing ${velmora_web_name}.zip"
  VERBATIM)

add_custom_target(velmora_site ALL DEPENDS ${velmora_site_outputs} ${velmora_web_zip})
