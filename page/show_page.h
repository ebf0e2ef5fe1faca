// A show saved as one HTML file: the page, the player in WebAssembly and the
// animation files in one document that plays when opened from disk, with no
// server and no network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct ShowFile {
  std::string name;            // shown on the page and given to the player
  std::vector<uint8_t> bytes;  // the animation file
};

struct ShowOptions {
  std::optional<long> speed;          // delay between frames in ms; none: each file's stored pace, else 0
  std::optional<std::string> repeat;  // a count; none: play once and wait for a key
};

// The page for the files: one plays as a complete show, several as the
// segments of one show, in the order given.
std::string ShowPage(const std::vector<ShowFile>& files, const ShowOptions& options);

std::string Base64(const uint8_t* data, size_t size);
// Script text as a <script> element of the page: a "</script" in it, which
// would end the element early, is written "<\/script".
std::string InlineScript(std::string_view js);

}  // namespace web
