# The sources that native programs and WebAssembly modules share, listed once:
# what a show is (the show library); the player's own code, the parts of DOS it
# calls (with the safe opening of files and the quoting of names that its
# console uses), the emulated PC's machine core, and the DAC's widening into
# pixels; celpress's code, which the studio compiles too; and what each module
# is linked from. The native libraries are built from these lists (show/,
# player/, platform/, compiler/, page/), and the web build compiles the same
# lists with em++ (web/, bench/).

# The show library: what a show is, for every program and page. The CRC-32 of
# its block of facts is zlib's natively (facts_crc.cpp) and the page's in the
# browser (web/page_crc.cpp).
set(CEL_SHOW_SOURCES census.cpp encode.cpp facts.cpp show_bytes.cpp show_writer.cpp)
list(TRANSFORM CEL_SHOW_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/show/)
set(CEL_SHOW_NATIVE_SOURCES ${PROJECT_SOURCE_DIR}/show/facts_crc.cpp)
set(CEL_PLAYER_SOURCES celshow.cpp celshowa.cpp display_mode.cpp int86.cpp)
list(TRANSFORM CEL_PLAYER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/player/)
set(CEL_DOS_CORE_SOURCES console.cpp files.cpp keyboard.cpp memory.cpp scancodes.cpp)
list(TRANSFORM CEL_DOS_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/platform/dos/)
set(CEL_CLI_CORE_SOURCES ${PROJECT_SOURCE_DIR}/cli/quote.cpp)
# opening inputs and writing outputs safely, for every program
set(CEL_IO_SOURCES input.cpp output_file.cpp)
list(TRANSFORM CEL_IO_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/io/)
set(CEL_PC_CORE_SOURCES dac.cpp font8x8.cpp machine.cpp retrace.cpp sound.cpp teletype.cpp vga_palette.cpp)
list(TRANSFORM CEL_PC_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/platform/pc/)
set(CEL_PIXEL_SOURCES ${PROJECT_SOURCE_DIR}/platform/display/frame_pixels.cpp)
set(CEL_SHARED_WITH_WEB_SOURCES ${CEL_SHOW_SOURCES} ${CEL_PLAYER_SOURCES} ${CEL_DOS_CORE_SOURCES} ${CEL_IO_SOURCES} ${CEL_CLI_CORE_SOURCES} ${CEL_PC_CORE_SOURCES} ${CEL_PIXEL_SOURCES})

# celpress's code, all but its main(). The studio compiles it too, all but the
# readers of PNG and JPEG, whose pictures the browser decodes itself.
file(GLOB CEL_COMPILER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/compiler/*.cpp)
list(REMOVE_ITEM CEL_COMPILER_SOURCES ${PROJECT_SOURCE_DIR}/compiler/main.cpp)
set(CEL_COMPILER_NATIVE_SOURCES load_png.cpp load_jpeg.cpp)
list(TRANSFORM CEL_COMPILER_NATIVE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/compiler/)
# the parts of DOS that celpress's code calls: the console, files, the directory search
set(CEL_DOS_COMPILER_SOURCES console.cpp dirsearch.cpp files.cpp memory.cpp)
list(TRANSFORM CEL_DOS_COMPILER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/platform/dos/)

# celedit's edits without FFmpeg or a command line, which the studio compiles
# too: the plan and the pictures, and the shows read by the player's decoder.
set(CEL_EDIT_FRAMES_SOURCES ${PROJECT_SOURCE_DIR}/edit/plan.cpp ${PROJECT_SOURCE_DIR}/edit/frames.cpp)
set(CEL_EDIT_SHOWS_SOURCES ${PROJECT_SOURCE_DIR}/edit/shows.cpp ${PROJECT_SOURCE_DIR}/edit/edit.cpp)

# The browser player: the page's PC and screen, the CRC-32 of the facts (on the
# page's pako), and what the native programs share with it.
set(CEL_WEB_PLAYER_SOURCES ${PROJECT_SOURCE_DIR}/web/web_pc.cpp ${PROJECT_SOURCE_DIR}/web/web_screen.cpp
    ${PROJECT_SOURCE_DIR}/web/page_crc.cpp ${CEL_SHARED_WITH_WEB_SOURCES})
# The one-file page's writer, which celhtml, celexport and the studio share.
set(CEL_PAGE_SOURCES ${PROJECT_SOURCE_DIR}/page/show_page.cpp)
# The studio: its own code and the one-file page's writer, on the show
# library, celpress's code and the parts of DOS that it calls.
set(CEL_STUDIO_SOURCES studio.cpp studio_pictures.cpp page_crc.cpp studio_assets.cpp)
list(TRANSFORM CEL_STUDIO_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/web/)
set(cel_studio_compiler_sources ${CEL_COMPILER_SOURCES})
list(REMOVE_ITEM cel_studio_compiler_sources ${CEL_COMPILER_NATIVE_SOURCES})
list(APPEND CEL_STUDIO_SOURCES ${CEL_PAGE_SOURCES} ${CEL_SHOW_SOURCES} ${cel_studio_compiler_sources}
  ${CEL_DOS_COMPILER_SOURCES} ${CEL_IO_SOURCES} ${CEL_CLI_CORE_SOURCES})

# celexport's GIF for the studio: its writer and what it needs (the colours and
# settings, the survey and playback, the player's frame decoder on a PC of the
# program's own), none of it on libav. giflib comes from Debian's source
# (web/CMakeLists.txt builds it for the page).
set(CEL_STUDIO_GIF_SOURCES ${PROJECT_SOURCE_DIR}/web/studio_gif.cpp ${PROJECT_SOURCE_DIR}/export/frames.cpp
  ${PROJECT_SOURCE_DIR}/export/gif_writer.cpp ${PROJECT_SOURCE_DIR}/export/gif_frame.cpp ${PROJECT_SOURCE_DIR}/export/gif_lzw.cpp ${PROJECT_SOURCE_DIR}/export/show.cpp
  ${PROJECT_SOURCE_DIR}/player/celshowa.cpp ${PROJECT_SOURCE_DIR}/player/display_mode.cpp
  ${PROJECT_SOURCE_DIR}/player/int86.cpp ${CEL_PC_CORE_SOURCES} ${PROJECT_SOURCE_DIR}/platform/pc/local.cpp)
list(APPEND CEL_STUDIO_SOURCES ${CEL_STUDIO_GIF_SOURCES})
# celimport's colour for the studio: the palette of each scene and the frames
# mapped to it, on libimagequant (built for the page from Debian's source)
list(APPEND CEL_STUDIO_SOURCES ${PROJECT_SOURCE_DIR}/import/palette.cpp ${PROJECT_SOURCE_DIR}/import/colour_frames.cpp
  ${PROJECT_SOURCE_DIR}/web/studio_sort.cpp)
# celedit's trim and reverse for the studio: its edits, on the reader above
list(APPEND CEL_STUDIO_SOURCES ${PROJECT_SOURCE_DIR}/web/studio_edit.cpp ${CEL_EDIT_FRAMES_SOURCES}
  ${CEL_EDIT_SHOWS_SOURCES})
