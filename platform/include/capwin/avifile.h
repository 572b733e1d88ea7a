// capwin AVIFile: writing AVI files with one video stream, optionally compressed with
// Microsoft Video 1 (16-bit). Structure layouts, flags and error codes are the platform's.
//
// What capwin supports: AVIFileOpenA with OF_CREATE | OF_WRITE (the file is created, an existing
// one emptied); streams of type 'vids'; AVIMakeCompressedStream with the handler 'MSVC' (or
// 'CRAM') over such a stream; sequential writes (a write may skip positions forward, never go
// back). Reading AVI files is not supported (AVIERR_UNSUPPORTED).
#pragma once
#include "capwin/types.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
} GUID;
#endif
typedef GUID CLSID;
typedef CLSID *LPCLSID;

#ifndef mmioFOURCC
#define mmioFOURCC(a, b, c, d) \
  ((DWORD)(BYTE)(a) | ((DWORD)(BYTE)(b) << 8) | ((DWORD)(BYTE)(c) << 16) | ((DWORD)(BYTE)(d) << 24))
#endif

// Open modes (the OpenFile flags that AVIFileOpen takes).
#ifndef OF_READ
#define OF_READ 0x0000
#define OF_WRITE 0x0001
#define OF_READWRITE 0x0002
#define OF_SHARE_COMPAT 0x0000
#define OF_SHARE_EXCLUSIVE 0x0010
#define OF_SHARE_DENY_WRITE 0x0020
#define OF_SHARE_DENY_READ 0x0030
#define OF_SHARE_DENY_NONE 0x0040
#define OF_CREATE 0x1000
#endif

#define streamtypeVIDEO mmioFOURCC('v', 'i', 'd', 's')
#define comptypeDIB mmioFOURCC('D', 'I', 'B', ' ')

// AVIStreamWrite flags and index entry flags.
#define AVIIF_LIST 0x00000001
#define AVIIF_KEYFRAME 0x00000010
#define AVIIF_NO_TIME 0x00000100

// AVICOMPRESSOPTIONS.dwFlags.
#define AVICOMPRESSF_INTERLEAVE 0x00000001
#define AVICOMPRESSF_DATARATE 0x00000002
#define AVICOMPRESSF_KEYFRAMES 0x00000004  // dwKeyFrameEvery applies; without it every frame is key
#define AVICOMPRESSF_VALID 0x00000008

// Results: S_OK-style success, or an HRESULT of the AVI error family (0x80044000 + code).
#define AVIERR_OK 0
#define MAKE_AVIERR(error) ((HRESULT)(0x80044000u + (DWORD)(error)))
#define AVIERR_UNSUPPORTED MAKE_AVIERR(101)
#define AVIERR_BADFORMAT MAKE_AVIERR(102)
#define AVIERR_MEMORY MAKE_AVIERR(103)
#define AVIERR_INTERNAL MAKE_AVIERR(104)
#define AVIERR_BADFLAGS MAKE_AVIERR(105)
#define AVIERR_BADPARAM MAKE_AVIERR(106)
#define AVIERR_BADSIZE MAKE_AVIERR(107)
#define AVIERR_BADHANDLE MAKE_AVIERR(108)
#define AVIERR_FILEREAD MAKE_AVIERR(109)
#define AVIERR_FILEWRITE MAKE_AVIERR(110)
#define AVIERR_FILEOPEN MAKE_AVIERR(111)
#define AVIERR_COMPRESSOR MAKE_AVIERR(112)
#define AVIERR_NOCOMPRESSOR MAKE_AVIERR(113)
#define AVIERR_READONLY MAKE_AVIERR(114)
#define AVIERR_NODATA MAKE_AVIERR(115)
#define AVIERR_BUFFERTOOSMALL MAKE_AVIERR(116)
#define AVIERR_CANTCOMPRESS MAKE_AVIERR(117)
#define AVIERR_USERABORT MAKE_AVIERR(198)
#define AVIERR_ERROR MAKE_AVIERR(199)

typedef struct _AVISTREAMINFOA {
  DWORD fccType;                // streamtypeVIDEO
  DWORD fccHandler;             // compressor four-character code, or 0
  DWORD dwFlags;                // AVISF_* flags
  DWORD dwCaps;                 // capability flags (not used on write)
  WORD wPriority;               // stream priority
  WORD wLanguage;               // language code
  DWORD dwScale;                // time scale: dwRate / dwScale samples per second
  DWORD dwRate;                 // time rate
  DWORD dwStart;                // first sample position
  DWORD dwLength;               // stream length in samples
  DWORD dwInitialFrames;        // audio skew (not used for video)
  DWORD dwSuggestedBufferSize;  // buffer size a reader needs for one chunk
  DWORD dwQuality;              // compression quality 0..10000, or (DWORD)-1 for the default
  DWORD dwSampleSize;           // 0: samples of varying size (video)
  RECT rcFrame;                 // frame rectangle
  DWORD dwEditCount;            // edits made (not used on write)
  DWORD dwFormatChangeCount;    // format changes (not used on write)
  CHAR szName[64];              // stream name, NUL-terminated
} AVISTREAMINFOA, *LPAVISTREAMINFOA;

typedef struct {
  DWORD fccType;            // stream type the options are for (streamtypeVIDEO)
  DWORD fccHandler;         // compressor: 'MSVC' or 'CRAM' (Microsoft Video 1), 'DIB ' for none
  DWORD dwKeyFrameEvery;    // key frame period, used with AVICOMPRESSF_KEYFRAMES
  DWORD dwQuality;          // 0..10000, (DWORD)-1 for the compressor's default
  DWORD dwBytesPerSecond;   // data rate, used with AVICOMPRESSF_DATARATE
  DWORD dwFlags;            // AVICOMPRESSF_* flags
  LPVOID lpFormat;          // audio format (not used for video)
  DWORD cbFormat;           // its size
  LPVOID lpParms;           // compressor state (ignored by capwin's compressor)
  DWORD cbParms;            // its size
  DWORD dwInterleaveEvery;  // interleave period, used with AVICOMPRESSF_INTERLEAVE
} AVICOMPRESSOPTIONS, *LPAVICOMPRESSOPTIONS;

#ifdef __cplusplus
static_assert(sizeof(AVISTREAMINFOA) == 140, "AVISTREAMINFOA is 140 bytes");
#endif

typedef struct IAVIFile *PAVIFILE;
typedef struct IAVIStream *PAVISTREAM;

CAPWIN_API void WINAPI AVIFileInit(void);
CAPWIN_API void WINAPI AVIFileExit(void);
CAPWIN_API HRESULT WINAPI AVIFileOpenA(PAVIFILE *ppfile, LPCSTR szFile, UINT uMode, LPCLSID lpHandler);
CAPWIN_API HRESULT WINAPI AVIFileCreateStreamA(PAVIFILE pfile, PAVISTREAM *ppavi, AVISTREAMINFOA *psi);
CAPWIN_API HRESULT WINAPI AVIMakeCompressedStream(PAVISTREAM *ppsCompressed, PAVISTREAM ppsSource,
                                                  AVICOMPRESSOPTIONS *lpOptions, LPCLSID pclsidHandler);
CAPWIN_API HRESULT WINAPI AVIStreamSetFormat(PAVISTREAM pavi, LONG lPos, LPVOID lpFormat, LONG cbFormat);
CAPWIN_API HRESULT WINAPI AVIStreamWrite(PAVISTREAM pavi, LONG lStart, LONG lSamples, LPVOID lpBuffer,
                                         LONG cbBuffer, DWORD dwFlags, LONG *plSampWritten, LONG *plBytesWritten);
CAPWIN_API ULONG WINAPI AVIStreamRelease(PAVISTREAM pavi);
CAPWIN_API ULONG WINAPI AVIFileRelease(PAVIFILE pfile);
