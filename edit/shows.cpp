#include "edit/shows.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "export/show.h"
#include "platform/pc/pc.h"
#include "player/display_mode.h"

namespace edit {
namespace {

void ToScreen(const cel::Picture& picture, Screen* screen) {
  screen->index = picture.index;
  // the display widens each 6-bit register by repeating its top bits: the two low bits go
  for (size_t i = 0; i < show::kPaletteBytes; ++i) screen->dac[i] = static_cast<uint8_t>(picture.rgb[i] >> 2);
}

// The whole frames of each show, played by the show reader. A reader plays
// a damaged frame up to its damage and shows that too; it is left out here.
class Frames : public FrameSource {
 public:
  Frames(std::vector<std::unique_ptr<show::ShowBytes>> files, std::vector<int64_t> frames, std::vector<bool> damaged,
         bool segments)
      : files_(std::move(files)), frames_(std::move(frames)), damaged_(std::move(damaged)), segments_(segments) {}

  bool Next(Screen* screen) override {
    cel::Picture picture;
    int64_t periods = 0;
    while (at_ < files_.size()) {
      if (!play_) Start();
      if (taken_ < frames_[at_] && play_->Next(&picture, &periods)) {
        ++taken_;
        ++seen_;
        ToScreen(picture, screen);
        return true;
      }
      // Segments play on in one reader, which shows a damaged segment's last
      // frame as far as it is drawn, once a whole frame has been shown.
      if (segments_ && damaged_[at_] && seen_ > 0) play_->Next(&picture, &periods);
      if (!segments_) play_.reset();
      ++at_;
      taken_ = 0;
    }
    return false;
  }

 private:
  void Start() {
    if (!segments_) {
      // each show on the screen that the mode set leaves: a new reader sets it
      play_ = std::make_unique<cel::Playback>(files_[at_].get(), 0, 1, false);
      return;
    }
    std::vector<show::ShowBytes*> all;
    for (const auto& f : files_) all.push_back(f.get());
    play_ = std::make_unique<cel::Playback>(all, std::vector<int64_t>(all.size(), 0), false);
  }

  std::vector<std::unique_ptr<show::ShowBytes>> files_;
  std::vector<int64_t> frames_;
  std::vector<bool> damaged_;
  bool segments_;
  std::unique_ptr<cel::Playback> play_;
  size_t at_ = 0;
  int64_t taken_ = 0;  // of the show at_
  int64_t seen_ = 0;   // of all
};

}  // namespace

bool LookAt(const std::string& path, ShowInput* input, std::string* why) {
  show::Census census;
  size_t bytes = 0;
  if (!show::CensusOfFile(path, &census, &bytes, why)) return false;
  input->name = path;
  input->frames = census.frames;
  input->damage.clear();
  if (!census.intact) {
    char text[200];
    std::snprintf(text, sizeof text, "at byte %zu (frame %" PRId64 ", %s)", census.damage_offset, census.damage_frame,
                  census.damage_kind.c_str());
    input->damage = text;
  }
  input->facts = facts::ShowFacts{};
  input->sound.reset();
  if (census.facts_reading.found != facts::Found::kIntact) return true;
  input->facts = std::move(census.facts);
  // the census leaves the sound where it lies; it is read now, whole
  if (census.facts_reading.sound_bytes > 0) {
    show::ShowBytes file;
    if (!file.Open(path, why)) return false;
    input->sound = show::StoredFacts(file).sound;
  }
  return true;
}

std::unique_ptr<FrameSource> OpenFrames(const std::vector<ShowInput>& inputs, bool segments, std::string* why) {
  std::vector<std::unique_ptr<show::ShowBytes>> files;
  std::vector<int64_t> frames;
  std::vector<bool> damaged;
  for (const ShowInput& in : inputs) {
    files.push_back(std::make_unique<show::ShowBytes>());
    if (!files.back()->Open(in.name, why)) return nullptr;
    frames.push_back(in.frames);
    damaged.push_back(!in.damage.empty());
  }
  return std::make_unique<Frames>(std::move(files), std::move(frames), std::move(damaged), segments);
}

std::array<uint8_t, show::kPaletteBytes> FreshLook() {
  SetGraphicsMode();
  const pc::ScreenState s = pc::Screen();
  std::array<uint8_t, show::kPaletteBytes> dac;
  for (size_t i = 0; i < dac.size(); ++i) dac[i] = s.dac[i];
  return dac;
}

}  // namespace edit
