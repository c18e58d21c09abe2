# Writes the site's service worker from its template: the build's name (from the files' contents,
# so that any change makes a new worker, which the browser installs at the next visit) and the
# SHA-256 of each file it keeps. Run at build time, and again by the tests on a changed site:
#   cmake -DSITE=DIR -DTEMPLATE=sw.js.in -DFILES="a;b" -P VelmoraServiceWorker.cmake
foreach(variable IN ITEMS SITE TEMPLATE FILES)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "VelmoraServiceWorker.cmake needs -D${variable}=...")
  endif()
endforeach()

set(listed "")
set(entries "")
foreach(file IN LISTS FILES)
  file(SHA256 ${SITE}/${file} digest)
  string(APPEND listed "${file} ${digest}\n")
  list(APPEND entries "\n  '${file}': '${digest}'")
endforeach()
# The worker's own code is part of the build too: a changed worker keeps its files anew.
file(SHA256 ${TEMPLATE} template_digest)
string(SHA256 build "${listed}${template_digest}\n")
string(SUBSTRING ${build} 0 16 VELMORA_BUILD)
list(JOIN entries "," VELMORA_FILES)
set(VELMORA_FILES "{${VELMORA_FILES},\n}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
