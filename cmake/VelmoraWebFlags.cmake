# Compiler and linker settings of the WebAssembly build (Emscripten).
#
# Every object is built for shared memory (-pthread): the render thread is a Web Worker over the
# same memory. Exceptions carry the window system's failures up to the program entry as on the
# desktop; Emscripten leaves catching them out unless asked.
add_compile_options(-pthread -fexceptions)
add_link_options(-pthread -fexceptions)

find_program(VELMORA_NODE node REQUIRED)
# The test programs run under Node. Node 20's own fetch breaks this Emscripten's loader, which then
# cannot read the .wasm file beside the script.
set(VELMORA_NODE_RUN ${VELMORA_NODE} --no-experimental-fetch)

# Memory is fixed: growing shared memory makes every access from JavaScript slower in this
# Emscripten. 64 MiB holds the window at the largest scale honoured (about 2930 x 1880 pixels:
# 22 MiB shown, 5.5 MiB canvas) with room to spare.
set(velmora_web_memory 67108864)

# Linker settings of a program that runs its own main on a thread of its own, so that the
# browser's (or Node's) main thread never waits: the UI thread's message loop may block there.
# `threads` workers are started before main, so that starting a thread never waits for the main
# thread to make one; main's return ends the runtime and is reported (EXIT_RUNTIME).
function(velmora_web_link target threads)
  target_link_options(${target} PRIVATE
    -sPROXY_TO_PTHREAD=1
    -sEXIT_RUNTIME=1
    -sINITIAL_MEMORY=${velmora_web_memory}
    -sALLOW_MEMORY_GROWTH=0
    -sPTHREAD_POOL_SIZE=${threads})
endfunction()

# The program in the page: main's thread and the render thread, loaded by index.html (which
# defines Module first) in a browser only.
function(velmora_web_program target)
  velmora_web_link(${target} 2)
  target_link_options(${target} PRIVATE -sENVIRONMENT=web,worker)
endfunction()

# A test program, run under Node. Some tests start many threads one after another: beyond the
# pool, a worker is made on demand, quietly.
function(velmora_web_test target)
  velmora_web_link(${target} 4)
  target_link_options(${target} PRIVATE -sENVIRONMENT=node,worker -sPTHREAD_POOL_SIZE_STRICT=0)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR ${VELMORA_NODE_RUN})
endfunction()
