# What the native programs and the browser player share, listed once: the
# player's own code, the parts of DOS it calls, the emulated PC's machine
# core, and the DAC's widening into pixels. The native libraries are built
# from these lists (player/, platform/), and the web build compiles the same
# lists with em++ (web/).
set(CEL_PLAYER_SOURCES celshow.cpp celshowa.cpp display_mode.cpp int86.cpp)
list(TRANSFORM CEL_PLAYER_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/player/)
set(CEL_DOS_CORE_SOURCES console.cpp files.cpp keyboard.cpp memory.cpp output_file.cpp scancodes.cpp)
list(TRANSFORM CEL_DOS_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/platform/dos/)
set(CEL_PC_CORE_SOURCES dac.cpp font8x8.cpp machine.cpp retrace.cpp sound.cpp teletype.cpp vga_palette.cpp)
list(TRANSFORM CEL_PC_CORE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/platform/pc/)
set(CEL_PIXEL_SOURCES ${PROJECT_SOURCE_DIR}/platform/display/frame_pixels.cpp)
set(CEL_SHARED_WITH_WEB_SOURCES ${CEL_PLAYER_SOURCES} ${CEL_DOS_CORE_SOURCES} ${CEL_PC_CORE_SOURCES} ${CEL_PIXEL_SOURCES})
