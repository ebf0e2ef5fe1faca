#include "platform/display/speakers.h"

#include <SDL.h>

#include <cstdlib>

#include "platform/shared/clock.h"

namespace display {
namespace {

// A buffer of about 10 ms: the sound follows a new pass or a stop that soon.
constexpr int kBufferFrames = 512;
// A buffer that would play further than this from where it is due starts
// again where it is due (the audio thread was held up, or is early).
constexpr int64_t kResync = kSoundRate / 50;

}  // namespace

std::unique_ptr<Speakers> Speakers::Open(const SoundDesk& desk, const pc::BlockHeader& h, std::string* why_not) {
  // the device handles its own signals
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *why_not = std::string("no audio: ") + SDL_GetError();
    return nullptr;
  }
  std::unique_ptr<Speakers> s(new Speakers(desk, h));
  SDL_AudioSpec want{}, have{};
  want.freq = kSoundRate;
  want.format = AUDIO_S16SYS;
  want.channels = kSoundChannels;
  want.samples = kBufferFrames;
  want.callback = [](void* self, Uint8* stream, int length) { Fill(self, stream, length); };
  want.userdata = s.get();
  // SDL converts to whatever the output takes
  s->device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (s->device_ == 0) {
    *why_not = std::string("no audio output: ") + SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return nullptr;
  }
  // what the output holds besides the buffer being filled: one more of its own
  s->latency_ = have.samples;
  SDL_PauseAudioDevice(s->device_, 0);
  return s;
}

Speakers::~Speakers() {
  if (device_ == 0) return;
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void Speakers::Fill(void* self, uint8_t* stream, int length) {
  auto* s = static_cast<Speakers*>(self);
  const int frames = length / static_cast<int>(kSoundChannels * sizeof(int16_t));
  const int64_t due = PcSample(pc::PcTime(s->h_)) + s->latency_;
  if (s->next_ == INT64_MIN || std::llabs(s->next_ - due) > kResync) s->next_ = due;
  s->mix_.Render(s->desk_.Plan(), s->next_, reinterpret_cast<int16_t*>(stream), frames);
  s->next_ += frames;
}

}  // namespace display
