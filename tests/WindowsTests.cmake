# The Windows build's tests: every test program run as a Windows executable under Wine, in a Wine
# prefix of the build's own.

get_filename_component(velmora_wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
set(VELMORA_WINESERVER ${velmora_wine_dir}/wineserver CACHE FILEPATH "Wine's server")
set(velmora_wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
# Loader errors still show; Wine asks for no Mono or Gecko; no window system is needed.
set(velmora_wine_env
    WINEPREFIX=${velmora_wine_prefix} WINEDEBUG=err+all "WINEDLLOVERRIDES=mscoree,mshtml=")
set(velmora_wine_run env -u DISPLAY -u WAYLAND_DISPLAY ${velmora_wine_env})
set(velmora_wine_run_text "")
foreach(argument IN LISTS velmora_wine_run)
  string(APPEND velmora_wine_run_text " [==[${argument}]==]")
endforeach()

# At the start of every ctest run, before the tests are listed: start the prefix's server and
# its background services with nothing of ctest's attached, since a service that inherited
# ctest's output pipe would keep it open. Creating the prefix takes a while the first time. The
# server outlives its last client by a minute, then ends by itself if wine_down did not run.
set(velmora_wine_warm_up ${CMAKE_CURRENT_BINARY_DIR}/wine_warm_up.cmake)
file(CONFIGURE OUTPUT ${velmora_wine_warm_up} CONTENT [[
execute_process(COMMAND @velmora_wine_run_text@ @VELMORA_WINESERVER@ -p60
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND @velmora_wine_run_text@ @CMAKE_CROSSCOMPILING_EMULATOR@ cmd /c exit
                INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null TIMEOUT 300)
]] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${velmora_wine_warm_up})

# Runs a test program's cases under Wine, each a test of its own.
function(velmora_wine_test target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
               ${velmora_wine_run} ${CMAKE_CROSSCOMPILING_EMULATOR})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300
                       PROPERTIES LABELS unit TIMEOUT 120 FIXTURES_REQUIRED wine)
endfunction()

# The Windows-only tests, and the end of the Wine server once every Wine test has run.
macro(velmora_windows_tests)
  velmora_test(win32_test win32_test.cpp)
  target_link_libraries(win32_test PRIVATE velmora_win32)

  # The server may have ended by itself already: then there is nothing to end, which is fine.
  add_test(NAME wine_down COMMAND ${velmora_wine_run} sh -c "\"$0\" -k || true"
                                  ${VELMORA_WINESERVER})
  set_tests_properties(wine_down PROPERTIES FIXTURES_CLEANUP wine)

  # Every header compiles on its own, the Windows backend's included and the Linux ones left out.
  velmora_header_check("^platform/(x11|wayland)/|${velmora_linux_headers}" velmora_win32)
endmacro()
