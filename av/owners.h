// Owners of FFmpeg's objects, each freed by its own function when its owner
// goes: no file frees them by hand. Every owner is a std::unique_ptr, so it
// moves, resets and hands out its pointer as one does (get() for a call that
// takes the object, a pointer to a raw pointer only where FFmpeg allocates
// into one, through Allocate below).
//
// Header only: a program links the libraries whose objects it owns, and no
// more (the display device owns a scaler and needs no codec).
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace av {

namespace detail {
// The function that frees an object of type T, made a deleter.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const {
    if (object) Free(object);
  }
};

inline void CloseInput(AVFormatContext* f) { avformat_close_input(&f); }
inline void FreeCodec(AVCodecContext* c) { avcodec_free_context(&c); }
inline void FreeFrame(AVFrame* f) { av_frame_free(&f); }
inline void FreePacket(AVPacket* p) { av_packet_free(&p); }
inline void FreeResampler(SwrContext* s) { swr_free(&s); }
inline void FreeGraph(AVFilterGraph* g) { avfilter_graph_free(&g); }
inline void FreeInOut(AVFilterInOut* i) { avfilter_inout_free(&i); }
inline void FreeDictionary(AVDictionary* d) { av_dict_free(&d); }
// An I/O context of ours: its buffer is ours too (FFmpeg may have put another
// in its place, which is the one to free).
inline void FreeIo(AVIOContext* io) {
  av_freep(&io->buffer);
  avio_context_free(&io);
}
// A context writing into memory (avio_open_dyn_buf): what it holds is let go with it.
inline void FreeMemoryIo(AVIOContext* io) {
  uint8_t* bytes = nullptr;
  avio_close_dyn_buf(io, &bytes);
  av_free(bytes);
}
}  // namespace detail

// A demuxer's context, opened by avformat_open_input through Allocate (the
// call frees it on failure and leaves null, which the owner then holds).
using FormatInput = std::unique_ptr<AVFormatContext, detail::Deleter<AVFormatContext, detail::CloseInput>>;
// A muxer's context. Its I/O context is not its own: own that apart, and
// declare it before this one, so that the muxer goes first.
using FormatOutput = std::unique_ptr<AVFormatContext, detail::Deleter<AVFormatContext, avformat_free_context>>;
using CodecContext = std::unique_ptr<AVCodecContext, detail::Deleter<AVCodecContext, detail::FreeCodec>>;
using Frame = std::unique_ptr<AVFrame, detail::Deleter<AVFrame, detail::FreeFrame>>;
using Packet = std::unique_ptr<AVPacket, detail::Deleter<AVPacket, detail::FreePacket>>;
using Scaler = std::unique_ptr<SwsContext, detail::Deleter<SwsContext, sws_freeContext>>;
using Resampler = std::unique_ptr<SwrContext, detail::Deleter<SwrContext, detail::FreeResampler>>;
using AudioFifo = std::unique_ptr<AVAudioFifo, detail::Deleter<AVAudioFifo, av_audio_fifo_free>>;
using FilterGraph = std::unique_ptr<AVFilterGraph, detail::Deleter<AVFilterGraph, detail::FreeGraph>>;
using FilterInOut = std::unique_ptr<AVFilterInOut, detail::Deleter<AVFilterInOut, detail::FreeInOut>>;
using Dictionary = std::unique_ptr<AVDictionary, detail::Deleter<AVDictionary, detail::FreeDictionary>>;
// An I/O context with callbacks of ours and its av_malloc'd buffer.
using IoContext = std::unique_ptr<AVIOContext, detail::Deleter<AVIOContext, detail::FreeIo>>;
// An I/O context that writes into memory, and what it has written.
using MemoryIo = std::unique_ptr<AVIOContext, detail::Deleter<AVIOContext, detail::FreeMemoryIo>>;
// Bytes from av_malloc, until an I/O context takes them.
using Buffer = std::unique_ptr<uint8_t, detail::Deleter<void, av_free>>;

// For FFmpeg's calls that allocate into a T** (swr_alloc_set_opts2,
// avformat_alloc_output_context2, avformat_open_input, av_dict_set): call
// is given the owner's object as a T** (null, or the one to reuse); the owner
// holds what the call left there as soon as Allocate returns the call's result.
//   av::Allocate(resampler, [&](SwrContext** s) { return swr_alloc_set_opts2(s, ...); })
template <typename Owner, typename Call>
auto Allocate(Owner& owner, Call&& call) {
  typename Owner::pointer raw = owner.release();
  auto result = call(&raw);
  owner.reset(raw);
  return result;
}

}  // namespace av
