// What every PC does alike with a show's sound: it goes with the pace the
// show was made for.
#include "platform/pc/sound.h"

#include <cstdio>
#include <span>

#include "show/facts.h"

namespace pc {
namespace {

bool SoundPlaysAt(long long speed, uint32_t pace, const char* program, const char* name) {
  if (speed == static_cast<long long>(pace)) return true;
  std::fprintf(stderr, "%s: %s: plays without its sound, which goes with speed %u, the pace it was made for\n", program,
               name, static_cast<unsigned>(pace));
  return false;
}

}  // namespace

std::vector<uint8_t> SoundAtSpeed(const uint8_t* file, size_t size, long long speed, const char* program,
                                  const char* name) {
  facts::ShowFacts found;
  const bool intact = facts::Read(std::span<const uint8_t>(file, size), &found).found == facts::Found::kIntact;
  if (intact && !found.sound.empty() && found.pace_ms && SoundPlaysAt(speed, *found.pace_ms, program, name))
    return std::move(found.sound);
  return {};
}

}  // namespace pc
