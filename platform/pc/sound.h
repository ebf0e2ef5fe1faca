// The show's sound, as a program hands it to whoever shows its screen: the
// display device on the shared PC, the page in the browser. The sound plays on
// the PC's clock, in step with the pictures: its sample 0 with the first frame
// of each pass. A show made by celimport or the studio carries its sound in
// the block of facts after its end record (celanm(5)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

// The sound of the show in the file the program has loaded (name as it is
// printed): the sound in its block of facts, played when speed is the pace the
// show was made for. At another speed the show plays without it, and says why
// on standard error, in one line. A show without sound silences what an
// earlier program gave.
void SoundOfShow(const uint8_t* file, size_t size, long long speed, const char* name);

// The sound in the block of facts of the file (size bytes) that plays at
// speed: the stored sound when speed is the pace stored with it; none for a
// show without one, and at another speed, which is said on standard error
// (program: name: ...). For the PCs' own SoundOfShow.
std::vector<uint8_t> SoundAtSpeed(const uint8_t* file, size_t size, long long speed, const char* program,
                                  const char* name);

// The sound of the show the program plays: an Ogg Opus stream; none (size 0)
// for a show without sound, which also silences what an earlier program gave.
// Nothing plays until a pass begins (SoundWithNextFrame); it stops at the next
// pass, when the screen goes back to text mode, and when the program ends.
void SetShowSound(const uint8_t* ogg, size_t size);

// A pass of the show begins: the sound plays from its start with the next
// frame, the one drawn after the program next sees the retrace begin.
void SoundWithNextFrame();

}  // namespace pc
