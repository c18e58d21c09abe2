# The Windows build's resources and packages: the icon rendered from its SVG, the manifest and the
# version information compiled into velmora.exe with windres, and a zip and an NSIS installer made
# by CPack. Needs the target `velmora` to exist.

enable_language(RC)
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
find_program(ICOTOOL icotool REQUIRED)

set(VELMORA_WINDOWS_DIR ${PROJECT_BINARY_DIR}/windows)
set(VELMORA_ICON_SVG ${PROJECT_SOURCE_DIR}/data/icons/velmora.svg)

# The sizes Explorer, the task bar and the title bar ask for; 256 px is stored as PNG, the others
# as bitmaps, as Windows Vista and later expect.
set(velmora_ico_pngs)
foreach(size 16 32 48 256)
  set(png ${VELMORA_WINDOWS_DIR}/icon-${size}.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMORA_WINDOWS_DIR}
    COMMAND ${RSVG_CONVERT} --width=${size} --height=${size} --output=${png} ${VELMORA_ICON_SVG}
    DEPENDS ${VELMORA_ICON_SVG}
    COMMENT "Rendering the ${size} px icon"
    VERBATIM)
  if(size EQUAL 256)
    list(APPEND velmora_ico_pngs -r ${png})
  else()
    list(APPEND velmora_ico_pngs ${png})
  endif()
endforeach()
set(VELMORA_ICO ${VELMORA_WINDOWS_DIR}/velmora.ico)
add_custom_command(
  OUTPUT ${VELMORA_ICO}
  COMMAND ${ICOTOOL} -c -o ${VELMORA_ICO} ${velmora_ico_pngs}
  DEPENDS ${VELMORA_WINDOWS_DIR}/icon-16.png ${VELMORA_WINDOWS_DIR}/icon-32.png
          ${VELMORA_WINDOWS_DIR}/icon-48.png ${VELMORA_WINDOWS_DIR}/icon-256.png
  COMMENT "Making velmora.ico"
  VERBATIM)

# Version resources hold four numbers; project() gives three.
set(VELMORA_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
set(VELMORA_VERSION_QUAD
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
file(STRINGS ${PROJECT_SOURCE_DIR}/data/copyright velmora_copyright_line REGEX "^Copyright: "
     LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: " "Copyright " VELMORA_COPYRIGHT "${velmora_copyright_line}")

set(VELMORA_MANIFEST ${VELMORA_WINDOWS_DIR}/velmora.manifest)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/velmora.manifest ${VELMORA_MANIFEST} @ONLY)
set(velmora_rc ${VELMORA_WINDOWS_DIR}/velmora.rc)
configure_file(${PROJECT_SOURCE_DIR}/data/windows/velmora.rc.in ${velmora_rc} @ONLY)
# windres reads the icon and the manifest itself; CMake does not see those inputs.
set_source_files_properties(${velmora_rc} PROPERTIES OBJECT_DEPENDS "${VELMORA_ICO};${VELMORA_MANIFEST}")
target_sources(velmora PRIVATE ${velmora_rc})

# A GUI program: no console window opens when it starts from Explorer.
set_target_properties(velmora PROPERTIES WIN32_EXECUTABLE ON)

# Windows' own Notepad before Windows 10 shows a file with bare line feeds as one line.
file(READ ${PROJECT_SOURCE_DIR}/data/copyright velmora_copyright)
string(REPLACE "\n" "\r\n" velmora_copyright "${velmora_copyright}")
file(WRITE ${VELMORA_WINDOWS_DIR}/copyright.txt "${velmora_copyright}")

# The packages hold velmora.exe alone: installing (and so CPack) waits for no test to build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
install(TARGETS velmora RUNTIME DESTINATION .)
install(FILES ${VELMORA_WINDOWS_DIR}/copyright.txt DESTINATION .)

set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velmora: fly through a field of stars")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://github.com/velmora/velmora")
set(CPACK_PACKAGE_FILE_NAME velmora-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Velmora)
set(CPACK_PACKAGE_EXECUTABLES velmora Velmora)  # Start-menu shortcut: exe name, then label
set(CPACK_STRIP_FILES ON)
# The installer's licence page; the file itself is installed beside the exe.
set(CPACK_RESOURCE_FILE_LICENSE ${VELMORA_WINDOWS_DIR}/copyright.txt)

# Debian's makensis writes a 32-bit installer unless told otherwise, and a 64-bit program belongs
# under the 64-bit Program Files.
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
set(CPACK_NSIS_PACKAGE_NAME Velmora)
set(CPACK_NSIS_DISPLAY_NAME Velmora)
set(CPACK_NSIS_MUI_ICON ${VELMORA_ICO})
set(CPACK_NSIS_MUI_UNIICON ${VELMORA_ICO})
set(CPACK_NSIS_INSTALLED_ICON_NAME velmora.exe)  # Apps & features shows the exe's own icon
set(CPACK_NSIS_URL_INFO_ABOUT ${CPACK_PACKAGE_HOMEPAGE_URL})
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
include(CPack)
