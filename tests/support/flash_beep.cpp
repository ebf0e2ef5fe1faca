/*
 * Builds ffmpeg command lines for test clips in which the picture turns white on a fixed frame
 * period while a 1 kHz tone sounds during each flash. It also measures such files: sound samples
 * and their onsets, flash times from a recording directory or from a video's average luma, the
 * first audio timestamp and a WAV file's format. Together these let a test compare when sounds
 * start with when flashes appear. ffmpeg and ffprobe are run through testutil::Shell. A failed run
 * comes back as an empty vector, zero channels or a zero time.
 */
#include "tests/support/flash_beep.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tests/support/testutil.h"

namespace testsound {

namespace {

// The beep of the flashes, in aevalsrc's words, where the sound's own time T
// is the clip's T + delay: for half a picture from every kFlashEvery-th one.
std::string BeepExpression(double delay) {
  const std::string t = "(t+" + std::to_string(delay) + ")";
  // mod(t * rate, kFlashEvery) counts frames within each flash cycle. Testing it below 0.5 limits
  // the tone to the first half of each flash frame's duration.
  const std::string flash = "lt(mod(" + t + "*" + kClipRate + "," + std::to_string(kFlashEvery) + "),0.5)";
  // Outside a flash the sample is 0; inside it is a 1000 Hz sine at amplitude 0.5.
  return "if(" + flash + ",0.5*sin(2*PI*1000*" + t + "),0)";
}

// aevalsrc takes one expression per channel, separated by '|'. Repeating the expression gives
// identical channels, and any count below 2 gives mono.
std::string Channels(const std::string& expression, int channels) {
  std::string all = expression;
  for (int c = 1; c < channels; ++c) all += "|" + expression;
  return all;
}

}  // namespace

// Sound only, starting at time 0 and sampled at 48 kHz. It is always encoded as Opus, whatever the
// extension of out.
std::string BeepsCommand(const std::string& out, double seconds, int channels) {
  return "ffmpeg -v error -y -f lavfi -i \"aevalsrc='" + Channels(BeepExpression(0), channels) +
         "':s=48000:d=" + std::to_string(seconds) + "\" -c:a libopus '" + out + "'";
}

std::string FlashBeepCommand(const std::string& out, double seconds, int rate, int channels, double sound_delay) {
  // the picture white on every kFlashEvery-th frame, and its beep
  const std::string channel_exprs = Channels(BeepExpression(sound_delay), channels);
  std::ostringstream cmd;
  // geq sets luma to 235 on frames whose number N is a multiple of kFlashEvery and to 16 on all
  // others. Chroma stays neutral at 128, so flash frames are white and the rest black.
  cmd << "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=320x240:r=" << kClipRate << ":d=" << seconds
      << ",format=yuv420p,geq=lum='if(eq(mod(N," << kFlashEvery << "),0),235,16)':cb=128:cr=128\" ";
  // -itsoffset shifts only the input after it, the audio. The audio is also shortened by the delay
  // so both streams end at seconds.
  if (sound_delay > 0) cmd << "-itsoffset " << sound_delay << " ";
  cmd << "-f lavfi -i \"aevalsrc='" << channel_exprs << "':s=" << rate << ":d=" << seconds - sound_delay << "\" ";
  // Without a '.' in out, rfind gives npos and npos + 1 wraps to 0, so ext is the whole name.
  // Extensions other than these three add no codec options, leaving the choice to ffmpeg.
  const std::string ext = out.substr(out.rfind('.') + 1);
  if (ext == "mp4")
    cmd << "-c:v libx264 -pix_fmt yuv420p -c:a aac ";
  else if (ext == "webm")
    cmd << "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -c:a libopus ";
  else if (ext == "mkv")
    cmd << "-c:v libx264 -pix_fmt yuv420p -c:a flac ";
  cmd << "'" << out << "'";
  return cmd.str();
}

std::string EvenFlashBeepCommand(const std::string& out, double seconds, int periods, int every, double sound_seconds) {
  // The frame rate is passed as an unreduced ratio; periods 7 gives 35043/3500.
  const std::string rate = "35043/" + std::to_string(500 * periods);
  // Here the threshold is 1 rather than 0.5, so the tone lasts a whole frame every every-th frame.
  // t is not shifted, since no offset is applied.
  const std::string flash = "lt(mod(t*" + rate + "," + std::to_string(every) + "),1)";
  std::ostringstream cmd;
  cmd << "ffmpeg -v error -y -f lavfi -i \"color=c=black:s=320x240:r=" << rate << ":d=" << seconds
      << ",format=yuv420p,geq=lum='if(eq(mod(N," << every << "),0),235,16)':cb=128:cr=128\" ";
  cmd << "-f lavfi -i \"aevalsrc='if(" << flash
      << ",0.5*sin(2*PI*1000*t),0)':s=48000:d=" << (sound_seconds > 0 ? sound_seconds : seconds) << "\" ";
  cmd << "-c:v libx264 -pix_fmt yuv420p -c:a aac '" << out << "'";
  return cmd.str();
}

std::vector<int16_t> DecodeSound(const std::string& path, int rate) {
  testutil::TempDir dir;
  const std::string raw = dir / "sound.raw";
  // 0:a:0? maps the first audio stream if there is one. With no audio no raw file appears, and an
  // empty vector is returned. Sound is downmixed to mono at rate as signed 16-bit little-endian.
  const auto r = testutil::Shell("ffmpeg -v error -y -i '" + path + "' -vn -map 0:a:0? -ac 1 -ar " +
                                 std::to_string(rate) + " -f s16le '" + raw + "'");
  if (r.status != 0 || !testutil::FileExists(raw)) return {};
  const testutil::Bytes b = testutil::ReadFile(raw);
  std::vector<int16_t> samples(b.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return samples;
}

int SoundChannels(const std::string& path) {
  const auto r =
      testutil::Shell("ffprobe -v error -select_streams a:0 -show_entries stream=channels -of csv=p=0 '" + path + "'");
  // Gives 0 both when the probe fails and when the file has no audio stream.
  return r.status == 0 && !r.out.empty() ? std::atoi(r.out.c_str()) : 0;
}

// An onset is a sample louder than a quarter of the loudest one after at least 0.3 s of quieter
// samples. At 48000 Hz that is rate * 3 / 10 = 14400 samples. A silent or empty input gives no
// onsets.
std::vector<double> Onsets(const std::vector<int16_t>& samples, int rate) {
  int loudest = 0;
  for (int16_t s : samples) loudest = std::max(loudest, std::abs(int{s}));
  std::vector<double> onsets;
  if (loudest == 0) return onsets;
  const int threshold = loudest / 4;
  const size_t quiet_needed = static_cast<size_t>(rate * 3 / 10);
  size_t quiet = quiet_needed;  // the start of the sound counts as after a silence
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::abs(int{samples[i]}) > threshold) {
      if (quiet >= quiet_needed) onsets.push_back(static_cast<double>(i) / rate);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return onsets;
}

Wav ReadWav(const std::string& path) {
  Wav wav;
  const auto r = testutil::Shell(
      "ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,codec_name "
      "-of default=nw=1 '" +
      path + "'");
  if (r.status != 0) return wav;
  std::istringstream lines(r.out);
  std::string line, codec;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "sample_rate") wav.rate = std::atoi(value.c_str());
    if (key == "channels") wav.channels = std::atoi(value.c_str());
    if (key == "codec_name") codec = value;
  }
  // Only 16-bit PCM is accepted. Any other codec, or no audio stream, leaves rate and channels 0
  // and mono empty.
  if (codec != "pcm_s16le") wav.rate = wav.channels = 0;
  // Decoding at the file's own rate keeps sample indexes on the file's time scale.
  if (wav.rate > 0) wav.mono = DecodeSound(path, wav.rate);
  return wav;
}

// Reads index.tsv lines of sequence, milliseconds, mode and file name, skipping lines that do not
// parse. Only mode 13 frames are opened, and one counts as white when its first pixel is above
// 128. A time is recorded only at each change from not white to white, so a run of white frames
// yields one flash.
std::vector<double> RecordedFlashes(const std::string& recording) {
  std::vector<double> at;
  std::istringstream index([&] {
    const testutil::Bytes b = testutil::ReadFile(recording + "/index.tsv");
    return std::string(b.begin(), b.end());
  }());
  std::string line;
  bool white = false;
  while (std::getline(index, line)) {
    std::istringstream fields(line);
    unsigned sequence = 0;
    double ms = 0;
    std::string mode, name;
    if (!(fields >> sequence >> ms >> mode >> name)) continue;
    bool now_white = false;
    if (mode == "13") {
      const testutil::Picture p = testutil::ReadPNM(recording + "/" + name);
      now_white = !p.pixels.empty() && p.pixels[0] > 128;
    }
    if (now_white && !white) at.push_back(ms);
    white = now_white;
  }
  return at;
}

std::vector<double> VideoFlashes(const std::string& file) {
  // Each output line is a frame's pts_time followed by its average luma. As in RecordedFlashes,
  // only a rise above 128 records a time.
  const auto r = testutil::Shell("ffprobe -v error -f lavfi -i \"movie='" + file +
                                 "',signalstats\" -show_entries frame=pts_time:frame_tags=lavfi.signalstats.YAVG "
                                 "-of csv=p=0");
  std::vector<double> at;
  if (r.status != 0) return at;
  std::istringstream lines(r.out);
  std::string line;
  bool white = false;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const double t = std::atof(line.c_str()), luma = std::atof(line.c_str() + comma + 1);
    if (luma > 128 && !white) at.push_back(t);
    white = luma > 128;
  }
  return at;
}

double SoundStart(const std::string& file) {
  // -read_intervals %+#1 reads just the first audio frame, whose timestamp is the sound's start.
  // atof returns 0 for empty output as well as on failure.
  const auto r = testutil::Shell(
      "ffprobe -v error -select_streams a:0 -read_intervals %+#1 -show_entries "
      "frame=pts_time -of csv=p=0 '" +
      file + "'");
  return r.status == 0 ? std::atof(r.out.c_str()) : 0;
}

}  // namespace testsound
