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

// Start and stop the encoder and the decoder. The results carry no meaning; the operations
// work between any start and the matching end, and may be called from several threads at once.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncStart(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecStart(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncEnd(void);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecEnd(void);

// Encodes the BMP file image `bmp` of `bmp_size` bytes; returns the number of JPEG bytes written
// to `out`, at most `capacity`, or 0 when the image is not one of the accepted kinds, its header
// does not fit `bmp_size`, or the JPEG would not fit.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncodeBounded(int32_t setting, const void *bmp, int32_t bmp_size,
                                                   void *out, int32_t capacity);
// Decodes `count` JPEG bytes into a BMP file image in `out`; returns its size (header
// included), or 0 when the bytes do not decode or the image would not fit `capacity`. Nothing
// is written past `capacity`.
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecodeBounded(const void *jpeg, int32_t count, void *out, int32_t capacity);

// The same with the default capacities above.
CAPJPEG_API int32_t CAPJPEG_CALL JpegEncode(int32_t setting, const void *bmp, int32_t bmp_size, void *out);
CAPJPEG_API int32_t CAPJPEG_CALL JpegDecode(const void *jpeg, int32_t count, void *out);

#ifdef __cplusplus
}
#endif
#endif
