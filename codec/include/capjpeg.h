// capjpeg: the JPEG codec component. libcapjpeg.so (engine: libjpeg-turbo's TurboJPEG API) and
// capjpeg.dll (engine: the Windows Imaging Component) expose the same operations.
//
// The compression setting is a compression strength: JPEG quality = 100 - setting, kept within
// 1..100 (40 gives quality 60, 20 gives quality 80).
//
// Decoding writes a BMP file image: a 14-byte BITMAPFILEHEADER ("BM", bfSize, bfOffBits 54),
// a 40-byte BITMAPINFOHEADER (24 bits, BI_RGB, biSizeImage = padded row x height), then the
// pixels bottom-up, BGR, each row padded to 4 bytes. Encoding takes a BMP file image: 24-bit
// bottom-up or top-down, 32-bit, or 8-bit with a colour table, all BI_RGB.
#ifndef CAPJPEG_H
#define CAPJPEG_H

#include <stdint.h>

#ifdef _WIN32
#define CAPJPEG_CALL __stdcall
#ifdef CAPJPEG_BUILDING
#define CAPJPEG_API  // exported through capjpeg.def, undecorated
#else
#define CAPJPEG_API __declspec(dllimport)
#endif
#else
#define CAPJPEG_CALL
#define CAPJPEG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Output capacities assumed by the unbounded operations: the smallest buffers their callers
// use (1,000,000 bytes for JPEG output, 922,600 bytes for a decoded BMP file image).
#define CAPJPEG_ENCODE_DEFAULT_CAPACITY 1000000
#define CAPJPEG_DECODE_DEFAULT_CAPACITY 922600

// Start and stop the encoder and the decoder. Starts and ends are counted (both kinds alike):
// the first start readies the engine (on Windows: COM on the calling thread and one shared
// imaging factory), the last end releases it, and an end without a start is ignored. They
// return 1, or 0 when the engine could not be readied or there was nothing to end; callers may
// ignore that. No operation needs a start: without one, each call makes what it needs itself.
// All operations may be called from several threads at once; none takes a lock held across a
// call, and none keeps state from one call to the next.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncStart(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecStart(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncEnd(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecEnd(void);

// Encodes the BMP file image `bmp` of `bmp_size` bytes; returns the number of JPEG bytes written
// to `out`, at most `capacity`, or 0 when the image is not one of the accepted kinds, its header
// does not fit `bmp_size`, or the JPEG would not fit. Accepted: biSize of 40 or more (later
// header versions too), BI_RGB, 24 or 32 bits, or 8 bits with a colour table of biClrUsed
// entries (0 meaning 256) that ends at or before bfOffBits, width and |height| from 1 to 65500,
// and bfOffBits + padded row x |height| within `bmp_size` (bfSize is not consulted). An 8-bit
// index past the table gives black. The JPEG has 4:2:0 chroma subsampling. Nothing is written
// to `out` for a refused image; for a JPEG too large the bytes up to `capacity` may be.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncodeBounded(int32_t setting, const void *bmp, int32_t bmp_size,
                                                   void *out, int32_t capacity);
// Decodes `count` JPEG bytes into a BMP file image in `out`; returns its size (header
// included), or 0 when the bytes do not decode or the image would not fit `capacity`. Nothing
// is written past `capacity`; a picture too large is refused from its header before anything
// is written. A JPEG that decodes only in part gives 0, not a partly grey picture: one cut
// short or broken by stray markers on every platform, and on Linux any the decoder warns of
// (corrupt entropy data too). Its pixels may have been written within `capacity`, never the
// "BM" header.
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecodeBounded(const void *jpeg, int32_t count, void *out, int32_t capacity);

// The same with the default capacities above.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncode(int32_t setting, const void *bmp, int32_t bmp_size, void *out);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecode(const void *jpeg, int32_t count, void *out);

#ifdef __cplusplus
}
#endif
#endif
