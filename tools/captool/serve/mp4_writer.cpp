/*
 * Turns a run of decoded pictures into H.264 frames inside an MP4 file. The calls go in one order:
 * mp4_open, then mp4_add for each frame, then mp4_close, with the Mp4Writer carrying the libav
 * objects and the frame counter between them. A picture is scaled into the writer's single
 * reusable frame, gets its stamp, and passes through encode, which also serves mp4_close for the
 * final flush. A failed mp4_open leaves what it had allocated in the writer, so mp4_close is
 * needed then too, to free it.
 */
#include "mp4_writer.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace serve {

namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Sends one frame (or the end, when frame is null) and writes every packet that comes out.
bool encode(Mp4Writer *w, AVFrame *frame, std::string *error) {
  // The loop below empties the encoder after each send, so it has room for the next frame here. A
  // null frame puts it into draining, after which it takes no more frames.
  int r = avcodec_send_frame(w->enc, frame);
  if (r < 0) {
    *error = "encoding: " + av_text(r);
    return false;
  }
  for (;;) {
    r = avcodec_receive_packet(w->enc, w->packet);
    // EAGAIN means the encoder wants more input before it gives another packet, EOF that draining
    // is complete. Both are the normal end of this loop.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      *error = "encoding: " + av_text(r);
      return false;
    }
    // Each frame lasts one tick; without it the file's edit list would end at the last frame's
    // start and players would drop that frame.
    if (w->packet->duration <= 0) w->packet->duration = 1;
    // The muxer may replace the stream's time base when the header is written, so ticks of 1/fps
    // are converted to whatever the stream holds now.
    av_packet_rescale_ts(w->packet, w->enc->time_base, w->stream->time_base);
    w->packet->stream_index = w->stream->index;
    // This call takes over the packet's data and leaves the packet blank, ready for the next
    // receive.
    r = av_interleaved_write_frame(w->fmt, w->packet);
    if (r < 0) {
      *error = "writing: " + av_text(r);
      return false;
    }
  }
}

}  // namespace

bool mp4_open(Mp4Writer *w, const std::string &path, int width, int height, int fps, std::string *error) {
  w->width = width;
  w->height = height;
  const AVCodec *codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    *error = "no H.264 encoder in this libavcodec";
    return false;
  }
  if (avformat_alloc_output_context2(&w->fmt, nullptr, "mp4", path.c_str()) < 0 || w->fmt == nullptr) {
    *error = "no MP4 writer in this libavformat";
    return false;
  }
  w->stream = avformat_new_stream(w->fmt, nullptr);
  w->enc = avcodec_alloc_context3(codec);
  w->frame = av_frame_alloc();
  w->packet = av_packet_alloc();
  if (w->stream == nullptr || w->enc == nullptr || w->frame == nullptr || w->packet == nullptr) {
    *error = "out of memory";
    return false;
  }
  w->enc->width = width;
  w->enc->height = height;
  w->enc->time_base = AVRational{1, fps};
  w->enc->framerate = AVRational{fps, 1};
  w->enc->pix_fmt = AV_PIX_FMT_YUV420P;
  // A key frame comes at least every two seconds of video, for example every 20 frames at 10 a
  // second, which bounds how far a player must decode after a seek.
  w->enc->gop_size = fps * 2;
  w->enc->thread_count = 2;
  // No reordered frames: every frame's decode time is its show time, so players (and counters of
  // frames) meet exactly the frames written, none held back by an edit list.
  w->enc->max_b_frames = 0;
  // MP4 keeps the H.264 parameter sets once in its header and not in the stream, so the encoder
  // must be told before it is opened.
  if (w->fmt->oformat->flags & AVFMT_GLOBALHEADER) w->enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(w->enc->priv_data, "preset", "veryfast", 0);
  av_opt_set(w->enc->priv_data, "crf", "23", 0);
  int r = avcodec_open2(w->enc, codec, nullptr);
  if (r < 0) {
    *error = "the encoder does not open: " + av_text(r);
    return false;
  }
  // Copied only after avcodec_open2, because opening the encoder is what produces the parameter
  // sets the MP4 header needs.
  avcodec_parameters_from_context(w->stream->codecpar, w->enc);
  w->stream->time_base = w->enc->time_base;
  w->frame->format = AV_PIX_FMT_YUV420P;
  w->frame->width = width;
  w->frame->height = height;
  if (av_frame_get_buffer(w->frame, 0) < 0) {
    *error = "out of memory";
    return false;
  }
  r = avio_open(&w->fmt->pb, path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) {
    *error = path + ": " + av_text(r);
    return false;
  }
  // The index at the front, so that a browser plays the file while it still arrives.
  AVDictionary *options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  r = avformat_write_header(w->fmt, &options);
  av_dict_free(&options);
  if (r < 0) {
    *error = "writing the header: " + av_text(r);
    return false;
  }
  // From here on mp4_close may write a trailer; libavformat allows one only after a successful
  // header.
  w->header_written = true;
  return true;
}

bool mp4_add(Mp4Writer *w, const Picture &p, int position, const std::string &stamp, std::string *error) {
  // The encoder may still hold a reference to the buffer sent last time; in that case this gives
  // the frame a buffer of its own before it is painted over.
  if (av_frame_make_writable(w->frame) < 0) {
    *error = "out of memory";
    return false;
  }
  if (p.width > 0 && p.height > 0) {
    // The scaler is kept while the source size stays the same and rebuilt when a picture of
    // another size arrives.
    w->sws = sws_getCachedContext(w->sws, p.width, p.height, AV_PIX_FMT_BGR24, w->width, w->height, AV_PIX_FMT_YUV420P,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (w->sws == nullptr) {
      *error = "the picture cannot be scaled";
      return false;
    }
    const uint8_t *src[1] = {p.bgr.data()};
    const int stride[1] = {p.width * 3};
    sws_scale(w->sws, src, stride, 0, p.height, w->frame->data, w->frame->linesize);
  } else {
    // A record that does not decode keeps its place in time as a black frame.
    for (int y = 0; y < w->height; ++y) std::memset(w->frame->data[0] + y * w->frame->linesize[0], 16, w->width);
    for (int c = 1; c <= 2; ++c)
      for (int y = 0; y < (w->height + 1) / 2; ++y)
        std::memset(w->frame->data[c] + y * w->frame->linesize[c], 128, (w->width + 1) / 2);
  }
  if (position >= 1 && position <= 4) {
    int band[4];
    draw_stamp(w->frame->data[0], w->width, w->height, w->frame->linesize[0], position, stamp, band);
    // draw_stamp paints brightness only, so the colour planes under the band are set to neutral
    // 128. They have half the resolution: a band at y 447, 33 high, covers colour rows 223 to 239.
    // An empty stamp gives a band of zeros and nothing is touched.
    for (int c = 1; c <= 2; ++c)
      for (int y = band[1] / 2; y < (band[1] + band[3] + 1) / 2; ++y)
        std::memset(w->frame->data[c] + y * w->frame->linesize[c] + band[0] / 2, 128, (band[2] + 1) / 2);
  }
  w->frame->pts = w->next_pts++;
  return encode(w, w->frame, error);
}

bool mp4_close(Mp4Writer *w, bool finish, std::string *error) {
  bool ok = true;
  if (finish && w->header_written) {
    ok = encode(w, nullptr, error);
    // The trailer is attempted even when the flush failed, but the flush's error text is the one
    // kept. With faststart this is also where the index is moved to the front.
    int r = av_write_trailer(w->fmt);
    if (ok && r < 0) {
      *error = "writing the end: " + av_text(r);
      ok = false;
    }
  }
  // The output must be closed before the context goes, since the context holds the only pointer to
  // it. The stream belongs to the context and is freed with it.
  if (w->fmt != nullptr && w->fmt->pb != nullptr) avio_closep(&w->fmt->pb);
  if (w->fmt != nullptr) avformat_free_context(w->fmt);
  avcodec_free_context(&w->enc);
  av_frame_free(&w->frame);
  av_packet_free(&w->packet);
  sws_freeContext(w->sws);
  *w = Mp4Writer{};
  return ok;
}

}  // namespace serve
