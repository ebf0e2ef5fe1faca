// Subtitles are read as every input is (see source.cpp): the file opened by
// us, its format found from its bytes and among a list, nothing else opened.
// FFmpeg's readers and decoders give the cues; what they would stumble on
// (a WebVTT block that is not a cue) is taken out before they read it, and
// what they let through that the screen can't show (control characters) after.
#include "import/subtitles.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "av/owners.h"
#include "import/source.h"

namespace importer {

namespace {

// The words of a subtitle as FFmpeg's text decoders give them (an ASS
// dialogue line: eight fields, then the text with its {\tags} and \N line ends).
std::string PlainText(const char* ass) {
  std::string_view text(ass);
  for (int comma = 0; comma < 8; ++comma) {
    const size_t at = text.find(',');
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string_view::npos) {
        i = close;
        continue;
      }
    }
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'N' || text[i + 1] == 'n')) {
      out += '\n';
      ++i;
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'h') {
      out += ' ';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string TooMuch() {
  return std::string("more than ") + kMaxSubtitleText +
         " of subtitles, which celimport does not read (no real "
         "subtitle file is that large)";
}

// Whole reads at given offsets.
bool ReadAt(int fd, char* into, size_t n, off_t at, std::string* why) {
  while (n > 0) {
    const ssize_t got = pread(fd, into, n, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      *why = got < 0 ? std::strerror(errno) : "the file shrank while it was read";
      return false;
    }
    into += got, at += got, n -= static_cast<size_t>(got);
  }
  return true;
}

bool Blank(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.empty();
}

}  // namespace

std::string CueText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t') {
      out += ' ';
    } else if (c == '\n') {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      continue;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;  // U+0080 to U+009F: the C1 controls
    } else {
      out += static_cast<char>(c);
    }
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

std::string WebVttCuesOnly(std::string_view file) {
  std::string out;
  bool header = true;
  size_t at = 0;
  while (at < file.size()) {
    // the block's lines, up to a blank line
    const size_t begin = at;
    size_t last = begin;  // the end of its last line
    std::string_view first, second;
    int lines = 0;
    while (at < file.size()) {
      size_t end = file.find('\n', at);
      if (end == std::string_view::npos) end = file.size();
      const std::string_view line = file.substr(at, end - at);
      at = std::min(end + 1, file.size());
      if (Blank(line)) break;
      if (lines == 0)
        first = line;
      else if (lines == 1)
        second = line;
      ++lines;
      last = end;
    }
    if (lines == 0) continue;
    // the header, and each cue: its timing on its first line, or on its second after an identifier
    if (header || first.find("-->") != std::string_view::npos || second.find("-->") != std::string_view::npos)
      out.append(file.substr(begin, last - begin)).append("\n\n");
    header = false;
  }
  return out;
}

bool Source::SubtitleFileFits(const char* format, std::string* why) const {
  // a text format's reader takes the whole file at once
  bool text = false;
  for (const char* name : {"srt", "webvtt", "ass"}) text |= std::strcmp(format, name) == 0;
  struct stat st;
  if (!text || fstat(fd_, &st) != 0 || st.st_size <= kMaxSubtitleBytes) return true;
  *why = TooMuch();
  return false;
}

bool Source::TakeWebVttCuesOnly(std::string* why) {
  char head[16] = {};
  ssize_t got;
  do {
    got = pread(fd_, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  std::string_view start(head, got > 0 ? static_cast<size_t>(got) : 0);
  if (start.substr(0, 3) == "\xEF\xBB\xBF") start.remove_prefix(3);
  if (start.substr(0, 6) != "WEBVTT" || (start.size() > 6 && !std::strchr(" \t\r\n", start[6]))) return true;
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  if (st.st_size > kMaxSubtitleBytes) {
    *why = TooMuch();
    return false;
  }
  std::string file(static_cast<size_t>(st.st_size), '\0');
  if (!ReadAt(fd_, file.data(), file.size(), 0, why)) return false;
  const std::string cues = WebVttCuesOnly(file);
  // the cues alone, in a file of their own in memory, read in the file's place
  const int memory = memfd_create("subtitles", MFD_CLOEXEC);
  if (memory < 0) {
    *why = std::strerror(errno);
    return false;
  }
  for (size_t done = 0; done < cues.size();) {
    const ssize_t n = write(memory, cues.data() + done, cues.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *why = std::strerror(n < 0 ? errno : EIO);
      close(memory);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  close(fd_);
  fd_ = memory;
  return true;
}

bool Source::FindTextStream(std::string* why) {
  const int error = avformat_find_stream_info(format_.get(), nullptr);
  if (error < 0) {
    *why = ErrorText(error);
    return false;
  }
  stream_ = -1;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVCodecDescriptor* codec = avcodec_descriptor_get(format_->streams[i]->codecpar->codec_id);
    if (stream_ < 0 && format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE && codec &&
        (codec->props & AV_CODEC_PROP_TEXT_SUB))
      stream_ = static_cast<int>(i);
    else
      format_->streams[i]->discard = AVDISCARD_ALL;
  }
  if (stream_ < 0) {
    *why = "no text subtitles in it";
    return false;
  }
  time_base_ = av_q2d(format_->streams[stream_]->time_base);
  return true;
}

bool Source::ReadSubtitles(const std::string& path, std::vector<Cue>* cues, std::string* why) {
  subtitles_ = true;
  if (!OpenInput(path, why)) return false;
  // a file of subtitles is one more input of the job
  if (budget_) budget_->Allow(size_);
  if (!TakeWebVttCuesOnly(why) || !OpenFormat(false, why)) return false;
  const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
  const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) {
    *why = ErrorText(AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_ || avcodec_parameters_to_context(codec_.get(), parameters) < 0) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  codec_->pkt_timebase = format_->streams[stream_]->time_base;
  if (int error = avcodec_open2(codec_.get(), decoder, nullptr); error < 0) {
    *why = ErrorText(error);
    return false;
  }
  av::Packet packet(av_packet_alloc());
  if (!packet) {
    *why = ErrorText(AVERROR(ENOMEM));
    return false;
  }
  cues->clear();
  int64_t bytes = 0;  // of the subtitle stream's packets: a video's subtitles are held to the cap too
  while (av_read_frame(format_.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream_ && (bytes += packet->size) > kMaxSubtitleBytes) {
      *why = TooMuch();
      return false;
    }
    if (packet->stream_index == stream_ && packet->pts != AV_NOPTS_VALUE) {
      AVSubtitle subtitle;
      int got = 0;
      if (avcodec_decode_subtitle2(codec_.get(), &subtitle, &got, packet.get()) >= 0 && got) {
        const double at = static_cast<double>(packet->pts) * time_base_;
        Cue cue;
        cue.start = at + subtitle.start_display_time / 1000.0;
        cue.end = subtitle.end_display_time > subtitle.start_display_time
                      ? at + subtitle.end_display_time / 1000.0
                      : at + static_cast<double>(packet->duration) * time_base_;
        for (unsigned r = 0; r < subtitle.num_rects; ++r) {
          const AVSubtitleRect* rect = subtitle.rects[r];
          const std::string line = CueText(rect->type == SUBTITLE_ASS && rect->ass     ? PlainText(rect->ass)
                                           : rect->type == SUBTITLE_TEXT && rect->text ? std::string(rect->text)
                                                                                       : std::string());
          if (line.empty()) continue;
          if (!cue.text.empty()) cue.text += '\n';
          cue.text += line;
        }
        if (!cue.text.empty() && cue.end > cue.start) cues->push_back(std::move(cue));
        avsubtitle_free(&subtitle);
      }
    }
    av_packet_unref(packet.get());
  }
  std::stable_sort(cues->begin(), cues->end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
  return true;
}

Subtitles::Subtitles(std::vector<Cue> cues) : cues_(std::move(cues)) {
  std::stable_sort(cues_.begin(), cues_.end(), [](const Cue& a, const Cue& b) { return a.start < b.start; });
}

const std::vector<const DrawnText*>& Subtitles::At(double seconds, int below) {
  if (seconds < at_) {
    showing_.clear();
    ends_ = {};
    next_ = 0;
  }
  at_ = seconds;
  // the cues begun since, that have not ended by now
  for (; next_ < cues_.size() && cues_[next_].start <= seconds; ++next_) {
    if (cues_[next_].end <= seconds) continue;
    showing_.emplace(next_, nullptr);
    ends_.push({cues_[next_].end, next_});
  }
  for (; !ends_.empty() && ends_.top().first <= seconds; ends_.pop()) showing_.erase(ends_.top().second);
  // the latest nearest the bottom, the earlier ones above it while there is room
  shown_.clear();
  for (auto it = showing_.rbegin(); it != showing_.rend() && below < kScreenLines; ++it) {
    if (!it->second) it->second = std::make_unique<DrawnText>(WrapText(cues_[it->first].text));
    if (it->second->Lines() == 0) continue;
    shown_.push_back(it->second.get());
    below += it->second->Lines();
  }
  return shown_;
}

}  // namespace importer
