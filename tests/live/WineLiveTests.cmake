# The Windows build's live tests: the real window, the packages and the installer under Wine, on
# a private Xvfb with openbox and in a Wine prefix of the run's own. One run for all the cases,
# since making a prefix takes about 15 s.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

add_executable(wine_probe ${CMAKE_CURRENT_LIST_DIR}/wine_probe.cpp)
target_link_libraries(wine_probe PRIVATE user32 gdi32)

add_test(NAME live_wine
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/wine_test.py
                 $<TARGET_FILE:velmora> $<TARGET_FILE:wine_probe> ${PROJECT_BINARY_DIR}
                 ${PROJECT_VERSION})
set_tests_properties(live_wine PROPERTIES LABELS live TIMEOUT 600
                     ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
