// What every PC does alike with a show's sound: it goes with the pace the
// show was made for.
#include "platform/pc/sound.h"

#include <cstdio>

namespace pc {

bool SoundPlaysAt(long long speed, uint32_t pace, const char* program, const char* name) {
  if (speed == static_cast<long long>(pace)) return true;
  std::fprintf(stderr, "%s: %s: plays without its sound, which goes with speed %u, the pace it was made for\n",
               program, name, static_cast<unsigned>(pace));
  return false;
}

}  // namespace pc
