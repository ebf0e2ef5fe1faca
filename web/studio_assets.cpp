// The browser player's files as the studio's compiler needs them to write a
// one-file page: the page that holds the studio holds them already (the
// player runs in it), so they are taken from there when the instance starts,
// not built in a second time.
#include <emscripten.h>

#include <cstddef>
#include <cstdint>

#include "page/page_assets.h"

// Asset which (0 the page, 1 player.js, 2 celshow.js, 3 celshow.wasm) copied
// into the instance's memory; its length into *length.
// JavaScript inside, laid out by hand
// clang-format off
EM_JS(uint8_t*, studio_asset, (int which, size_t* length), {
  const bytes = Module.studio.asset(which);
  const at = _malloc(Math.max(1, bytes.length));
  HEAPU8.set(bytes, at);
  HEAPU32[length >> 2] = bytes.length;
  return at;
});
// clang-format on

namespace web {
namespace {

std::string_view Asset(int which) {
  size_t length = 0;
  const uint8_t* at = studio_asset(which, &length);
  return std::string_view(reinterpret_cast<const char*>(at), length);
}

}  // namespace

const std::string_view kPageHtml = Asset(0);
const std::string_view kPlayerJs = Asset(1);
const std::string_view kCelshowJs = Asset(2);
const std::string_view kCelshowWasm = Asset(3);

}  // namespace web
