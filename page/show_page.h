// A show saved as one HTML file: the page, the player in WebAssembly and the
// animation files in one document that plays when opened from disk, with no
// server and no network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A file for the page that is read as the page is written.
// It owns the file's descriptor, and closes it when it goes.
class ShowStream {
 public:
  ShowStream(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ShowStream(ShowStream&& other) noexcept : name_(std::move(other.name_)), fd_(std::exchange(other.fd_, -1)) {}
  ShowStream& operator=(ShowStream&& other) noexcept;
  ShowStream(const ShowStream&) = delete;
  ShowStream& operator=(const ShowStream&) = delete;
  ~ShowStream();

  const std::string& name() const { return name_; }  // shown on the page and given to the player
  int fd() const { return fd_; }                     // the file, read from where it stands to its end

 private:
  std::string name_;
  int fd_ = -1;
};
// The same page written piece by piece through write (false: the write
// failed, and *why says nothing): each file's bytes are read and written
// out in base 64 a piece at a time, so that the page costs the memory of
// its own text and a piece, whatever the files hold. False with the reason.
bool WriteShowPage(const std::vector<ShowStream>& files, const ShowOptions& options,
                   const std::function<bool(const char* text, size_t size)>& write, std::string* why);

std::string Base64(const uint8_t* data, size_t size);
// Script text as a <script> element of the page: a "</script" in it, which
// would end the element early, is written "<\/script".
std::string InlineScript(std::string_view js);

}  // namespace web
