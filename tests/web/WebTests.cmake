# The page in real browsers, on the site this build makes (scripts/build-web.sh): headless
# Chromium over its DevTools protocol (served with the isolation headers; at device scale
# factors of 2 and 1.25 to 3.5; served without them, through the service worker; offline, with a
# stalled or failing host, after a rebuild, and as an app to install; opened from a file; as
# phones and tablets; what the page says, the keyboard's focus, zoom and reduced motion) and
# Firefox ESR over WebDriver BiDi; and scripts/serve-web.sh on its own. Each group shares one browser among its cases; screenshots are kept in
# web-screenshots/ to look at.
find_program(VELMORA_PYTHON3 python3 NO_CMAKE_FIND_ROOT_PATH REQUIRED)
foreach(group IN ITEMS chromium hidpi service-worker offline file firefox server phone page)
  add_test(NAME web_${group}
           COMMAND ${VELMORA_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/web_test.py ${group}
                   ${CMAKE_BINARY_DIR}/site --screenshots ${CMAKE_BINARY_DIR}/web-screenshots)
  set_tests_properties(web_${group} PROPERTIES LABELS web TIMEOUT 300
                       ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
# Alone: they time the close against its 0.25 s bound, and the program's shutdown already takes
# some 0.2 s of that by design; and the phones' touch case times a tap's return home against the
# field's own drift home, of half a second across the shorter axis.
set_tests_properties(web_chromium web_service-worker web_phone PROPERTIES RUN_SERIAL TRUE)
