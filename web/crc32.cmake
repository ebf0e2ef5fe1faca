# The CRC-32 of the page: pako's crc32.js, a CommonJS module, as the part of a
# module's loader (emscripten's --pre-js) that web/page_crc.cpp calls:
# pageCrc32(crc, buffer, length, at).
#   cmake -DIN=pako/lib/zlib/crc32.js -DOUT=crc32.js -P crc32.cmake
file(READ "${IN}" body)
file(WRITE "${OUT}.tmp" "var pageCrc32 = (function (module) {\n${body}\nreturn module.exports;\n})({});\n")
file(RENAME "${OUT}.tmp" "${OUT}")
