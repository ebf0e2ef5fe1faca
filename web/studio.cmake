# The studio: celpress's own code (cell list, readers, grey levels, encoder)
# compiled to WebAssembly, with the browser decoding PNG and JPEG, and one
# page around it and the browser player: BUILD/web/celstudio.html.
file(GLOB studio_compiler_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/compiler/*.cpp)
# the page decodes PNG and JPEG itself and has the CRC-32 of the facts;
# celpress's main() is the studio's own
list(REMOVE_ITEM studio_compiler_sources ${PROJECT_SOURCE_DIR}/compiler/main.cpp
  ${PROJECT_SOURCE_DIR}/compiler/load_png.cpp ${PROJECT_SOURCE_DIR}/compiler/load_jpeg.cpp
  ${PROJECT_SOURCE_DIR}/compiler/facts_crc.cpp)
set(studio_sources
  ${CMAKE_CURRENT_SOURCE_DIR}/studio.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/studio_pictures.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/studio_crc.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/studio_assets.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/show_page.cpp
  ${studio_compiler_sources}
  ${PROJECT_SOURCE_DIR}/platform/dos/console.cpp
  ${PROJECT_SOURCE_DIR}/platform/dos/dirsearch.cpp
  ${PROJECT_SOURCE_DIR}/platform/dos/output_file.cpp
  ${PROJECT_SOURCE_DIR}/platform/dos/files.cpp
  ${PROJECT_SOURCE_DIR}/platform/dos/memory.cpp)
file(GLOB studio_headers CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/compiler/*.h ${PROJECT_SOURCE_DIR}/platform/dos/*.h ${PROJECT_SOURCE_DIR}/platform/pc/vga.h
  ${PROJECT_SOURCE_DIR}/import/fit.h ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
get_directory_property(compiler_defs DIRECTORY ${PROJECT_SOURCE_DIR}/compiler COMPILE_DEFINITIONS)
list(TRANSFORM compiler_defs PREPEND -D)

add_custom_command(
  OUTPUT ${CEL_WEB_DIR}/celstudio.js ${CEL_WEB_DIR}/celstudio.wasm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CEL_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs EM_NODE_JS=${CEL_NODE} ${CEL_EMXX}
          -std=c++20 -Os -Wall -Wextra -I${PROJECT_SOURCE_DIR} ${compiler_defs} -mbulk-memory
          # -Os alone leaves the compiler's inlining off (as for the player)
          -sINLINING_LIMIT=0
          ${studio_sources} -o ${CEL_WEB_DIR}/celstudio.js
          -sMODULARIZE -sEXPORT_NAME=CelstudioModule -sENVIRONMENT=web -sINVOKE_RUN=0 -sFORCE_FILESYSTEM
          -sINITIAL_MEMORY=16MB -sALLOW_MEMORY_GROWTH
          "-sEXPORTED_FUNCTIONS=[\"_studio_file_type\",\"_studio_compile\",\"_studio_message\",\"_studio_cells\",\"_studio_cell_name\",\"_studio_page\",\"_studio_page_length\",\"_malloc\",\"_free\"]"
          "-sEXPORTED_RUNTIME_METHODS=[\"FS\",\"ccall\",\"UTF8ToString\",\"allocateUTF8\",\"HEAPU8\"]"
  DEPENDS ${studio_sources} ${studio_headers}
  COMMENT "em++: celpress's code in WebAssembly, for the studio"
  VERBATIM)

# The page's CRC-32: Debian's pako (node-pako), whose crc32 is zlib's, in JavaScript.
find_file(CEL_PAKO_CRC32 crc32.js PATHS /usr/share/nodejs/pako/lib/zlib NO_DEFAULT_PATH REQUIRED)

# Writes the page: the player's one-file page, and the studio in it.
add_executable(studio_page studio_page.cpp)
target_link_libraries(studio_page PRIVATE celweb_page)
# a tool of the build, not a program of the package
set_target_properties(studio_page PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CEL_WEB_DIR})
add_custom_command(
  OUTPUT ${CEL_WEB_DIR}/celstudio.html
  COMMAND studio_page ${CMAKE_CURRENT_SOURCE_DIR}/studio.html ${CMAKE_CURRENT_SOURCE_DIR}/studio.js
          ${CEL_WEB_DIR}/celstudio.js ${CEL_WEB_DIR}/celstudio.wasm ${CEL_PAKO_CRC32} ${CEL_WEB_DIR}/celstudio.html
  DEPENDS studio_page ${CMAKE_CURRENT_SOURCE_DIR}/studio.html ${CMAKE_CURRENT_SOURCE_DIR}/studio.js
          ${CEL_WEB_DIR}/celstudio.js ${CEL_WEB_DIR}/celstudio.wasm ${CEL_PAKO_CRC32}
  COMMENT "The studio's page"
  VERBATIM)
add_custom_target(web_studio ALL DEPENDS ${CEL_WEB_DIR}/celstudio.html)
install(FILES ${CEL_WEB_DIR}/celstudio.html DESTINATION ${CMAKE_INSTALL_DATADIR}/celtools)
