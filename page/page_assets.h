// The browser player's files, built into the programs that write one-file shows.
#pragma once

#include <string_view>

namespace web {

extern const std::string_view kPageHtml;     // celshow.html
extern const std::string_view kPlayerJs;     // player.js: the page
extern const std::string_view kCelshowJs;    // celshow.js: emscripten's loader
extern const std::string_view kCelshowWasm;  // celshow.wasm: the player

}  // namespace web
