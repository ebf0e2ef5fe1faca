# em++ (Debian's emscripten) for the parts of celtools that run in a browser:
# the player, the studio and the decoder's benchmark, all with one set of flags.
#
#   cel_emxx(<target> OUTPUT <dir>/<name>.js SOURCES <file>... [DEPENDS <file>...]
#            [DEFINITIONS_FROM <source dir>] [COMPILE <flag>...] [LINK <flag>...] [COMMENT <text>])
#
# links the sources into <name>.js (emscripten's loader) and <name>.wasm beside
# it, and adds <target>, the one target that owns the two files. Every other
# target that reads them depends on <target> (add_dependencies): a Makefile
# build would otherwise run em++ once for each target that names the files,
# at once under -j, and a page could embed a loader from one run with the
# module of another.

# Debian's emscripten runs its tools with the system node, which finds
# Debian's acorn only through NODE_PATH. Its system libraries come prebuilt
# (a frozen cache), so nothing is built or fetched on first use.
set(CEL_EMXX_COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs EM_NODE_JS=${CEL_NODE} ${CEL_EMXX})
set(CEL_EMXX_FLAGS -std=c++20 -Os -Wall -Wextra -I${PROJECT_SOURCE_DIR}
  # memory.copy for the decoder's moves (every browser since 2020)
  -mbulk-memory
  # SIMD, for comparing display memory with the screen shown before 16 bytes
  # at a time (every browser since 2023; without it the player, which every
  # page holds, does not load)
  -msimd128
  # -Os alone leaves the compiler's inlining off (to the linker's, which here
  # kept even std::min and std::array's operator[] as calls in the picture's
  # loops): on, the code is both faster and smaller
  -sINLINING_LIMIT=0)
if(CEL_WERROR)
  list(APPEND CEL_EMXX_FLAGS -Werror)
endif()

function(cel_emxx target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT;DEFINITIONS_FROM;COMMENT" "SOURCES;DEPENDS;COMPILE;LINK")
  if(arg_UNPARSED_ARGUMENTS OR NOT arg_OUTPUT OR NOT arg_SOURCES)
    message(FATAL_ERROR "cel_emxx(${target}): OUTPUT and SOURCES, and nothing else unnamed")
  endif()
  if(NOT arg_DEFINITIONS_FROM)
    set(arg_DEFINITIONS_FROM ${PROJECT_SOURCE_DIR})
  endif()
  if(NOT arg_COMMENT)
    set(arg_COMMENT "em++: ${target}")
  endif()
  get_filename_component(dir ${arg_OUTPUT} DIRECTORY)
  get_filename_component(name ${arg_OUTPUT} NAME_WE)
  # the same definitions as the native build of the code (the version, for one)
  get_directory_property(defs DIRECTORY ${arg_DEFINITIONS_FROM} COMPILE_DEFINITIONS)
  list(TRANSFORM defs PREPEND -D)
  add_custom_command(
    OUTPUT ${arg_OUTPUT} ${dir}/${name}.wasm
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CEL_EMXX_COMMAND} ${CEL_EMXX_FLAGS} ${defs} ${arg_COMPILE} ${arg_SOURCES} -o ${arg_OUTPUT} ${arg_LINK}
    DEPENDS ${arg_SOURCES} ${arg_DEPENDS}
    COMMENT "${arg_COMMENT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${arg_OUTPUT} ${dir}/${name}.wasm)
endfunction()
