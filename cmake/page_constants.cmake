# Writes OUTPUT: PAGE with PAGE_CONSTANTS replaced by what the program CONSTANTS prints (run
# with NODE).
execute_process(COMMAND ${NODE} --no-experimental-fetch ${CONSTANTS}
                OUTPUT_VARIABLE constants RESULT_VARIABLE status)
string(STRIP "${constants}" constants)
if(NOT status EQUAL 0 OR NOT constants MATCHES "^{.*}$")
  message(FATAL_ERROR "${CONSTANTS} printed no constants (status ${status})")
endif()
file(READ ${PAGE} page)
string(FIND "${page}" "PAGE_CONSTANTS" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} has no PAGE_CONSTANTS to replace")
endif()
string(REPLACE "PAGE_CONSTANTS" "${constants}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
