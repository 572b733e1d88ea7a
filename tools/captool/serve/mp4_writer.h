// H.264 in an MP4 file through libavcodec and libavformat (libx264 where it is there): the
// shareable form of an export, which browsers and phones play.
#pragma once
#include <string>

#include "pictures.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace serve {

struct Mp4Writer {
  AVFormatContext *fmt = nullptr;
  AVCodecContext *enc = nullptr;
  AVStream *stream = nullptr;
  AVFrame *frame = nullptr;
  AVPacket *packet = nullptr;
  SwsContext *sws = nullptr;
  int width = 0, height = 0;
  long long next_pts = 0;
  bool header_written = false;
};

// Creates the file (replacing one of that name) for frames of width x height at fps a second.
bool mp4_open(Mp4Writer *w, const std::string &path, int width, int height, int fps, std::string *error);
// Adds one frame: the picture scaled to the video's size, the stamp drawn in corner `position`
// (0: none).
bool mp4_add(Mp4Writer *w, const Picture &p, int position, const std::string &stamp, std::string *error);
// Flushes the encoder and ends the file (when finish), then frees everything.
bool mp4_close(Mp4Writer *w, bool finish, std::string *error);

}  // namespace serve
