// The pictures of an edit: the screens of the inputs' frames, as the
// player's own decoder draws them, written again in the plan's order
// through the show library's writer of a show's frames. Every screen of the result is
// exactly the screen it came from; the first is written whole (after its
// palette, when its colours are not the 64 greys that the mode begins with),
// every later one as the pixel pairs that changed, with a palette record
// where the colours change (a grey show joined to a colour one). A frame
// written again costs one end-of-frame record.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "edit/plan.h"
#include "show/records.h"
#include "show/screen.h"

namespace edit {

// One screen: the colour index of every pixel and the DAC's 6-bit registers.
struct Screen {
  std::array<uint8_t, show::kScreenPixels> index{};
  std::array<uint8_t, show::kPaletteBytes> dac{};
  bool operator==(const Screen&) const = default;
};

// The whole frames of the inputs, one after the other in the joined order.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame's screen; false after the last.
  virtual bool Next(Screen* screen) = 0;
};

// The screens of a run kept so that they can be given back last first: the
// pixel pairs and the registers that each frame changed, as they were before
// it, in a file of their own (a show of an hour keeps what its frames
// changed, not its screens).
class Rewind {
 public:
  Rewind();
  ~Rewind();
  Rewind(const Rewind&) = delete;
  Rewind& operator=(const Rewind&) = delete;

  // The next screen of the run; false when the changes could not be kept.
  bool Keep(const Screen& screen);
  // Turns the screen (the last one kept, or the one the last Back gave) into
  // the one before it; false before the first, or when the changes could not be read.
  bool Back(Screen* screen);
  // How many screens before the last one can still be given back.
  int64_t depth() const { return static_cast<int64_t>(offsets_.size()); }

 private:
  struct File;
  std::unique_ptr<File> file_;
  std::unique_ptr<Screen> last_;  // the screen kept last
  std::vector<int64_t> offsets_;  // where each frame's changes begin in the file
  int64_t size_ = 0;
  std::vector<uint8_t> record_;
};

// Writes the plan's frames, read from the source, and then the end record
// and the block of facts, to the file open on handle (the records go to it
// as each frame is done); progress is told the frames read from the source
// and written to the file so far (plan.end + plan.frames in all). look: the
// DAC that a screen has before any palette record (the mode's 64 greys).
// False with why.
bool WriteFrames(FrameSource& source, const Plan& plan, const std::array<uint8_t, show::kPaletteBytes>& look,
                 int handle, std::span<const uint8_t> facts, const std::function<void(int64_t)>& progress,
                 std::string* why);

}  // namespace edit
