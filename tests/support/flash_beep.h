// The flash-and-beep clip, made by ffmpeg's lavfi when a test runs: a black
// picture that turns white, and a 1 kHz beep that starts with it, about once a
// second. Its pictures come at 70.086 / 7 a second, so that a show frame (7
// retrace periods) starts exactly where a picture of the clip starts; a flash
// is every tenth picture, the first of them at 0. And what a test needs to
// find the beeps in a sound, decoded by ffmpeg.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsound {

// The clip's picture rate, 70.086 / 7 a second, as ffmpeg takes it.
inline constexpr const char* kClipRate = "35043/3500";
inline constexpr double kClipFps = 35043.0 / 3500.0;
// A flash (and its beep) every kFlashEvery pictures, lasting one picture (the beep half of one).
inline constexpr int kFlashEvery = 10;
// The moment of flash k in seconds from the clip's start.
inline double FlashTime(int k) { return k * kFlashEvery / kClipFps; }

// The ffmpeg command that writes the clip to out (its format by its extension:
// .mp4 with AAC, .webm with Opus, .mkv with FLAC): seconds long, the sound at
// `rate` with `channels` channels, starting `sound_delay` seconds after the pictures.
std::string FlashBeepCommand(const std::string& out, double seconds, int rate = 44100, int channels = 2,
                             double sound_delay = 0);

// The ffmpeg command that writes a clip of pictures that last `periods`
// retrace periods each (70.086 / periods a second), a flash on every
// `every`-th from the first, and a beep that lasts as long as its flash: a
// flash and its beep that stay together when the clip runs backwards. The
// sound (AAC in an MP4) ends after sound_seconds, or with the pictures for 0.
std::string EvenFlashBeepCommand(const std::string& out, double seconds, int periods, int every,
                                 double sound_seconds = 0);

// The ffmpeg command that writes the clip's sound alone, as an Ogg Opus stream
// whose sample 0 is the clip's start (what a show carries).
std::string BeepsCommand(const std::string& out, double seconds, int channels = 2);

// A file's first audio track as ffmpeg decodes it: mono, 16 bits, at `rate`;
// empty when it has none.
std::vector<int16_t> DecodeSound(const std::string& path, int rate = 48000);
// Its channels, as ffprobe reports them; 0 when it has no sound.
int SoundChannels(const std::string& path);

// Where each beep begins, in seconds from the first sample: the first sample
// above a quarter of the loudest, after at least 0.3 s below it.
std::vector<double> Onsets(const std::vector<int16_t>& samples, int rate = 48000);

// A WAV file of 16-bit samples (the recorder's sound.wav) as ffprobe and
// ffmpeg read it: its rate and channels (0 when it is no such file), and its samples.
struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<int16_t> mono;  // as ffmpeg decodes it, at its own rate
};
Wav ReadWav(const std::string& path);

// Where the flashes are in a recording of the display device: the
// milliseconds of its index at which the screen turned white (its top left
// pixel, through the DAC, as the recorded PPM has it).
std::vector<double> RecordedFlashes(const std::string& recording);

// Where they are in a video, in seconds of its pictures' times, by ffprobe's
// mean luma of each frame (signalstats).
std::vector<double> VideoFlashes(const std::string& file);

// When the first sample that ffmpeg decodes from a file's sound plays, in
// seconds, as ffprobe reads it (the samples the decoder drops are before it).
double SoundStart(const std::string& file);

}  // namespace testsound
