// The Windows engine: the Windows Imaging Component.
//
// Method: every call enters the multithreaded apartment for its own length (a thread already in
// a single-threaded one keeps it: RPC_E_CHANGED_MODE is fine, the imaging factory and the
// objects it makes are free-threaded), and uses the factory and the JPEG coders' class objects
// that the first start took, or, without a start, a factory made for the call. All other WIC
// objects belong to one call. The decoder writes the caller's rows one at a time, bottom row
// last in the picture and first in memory, straight from the format converter; the
// encoder is handed the caller's rows the same way and writes into a stream over the caller's
// buffer that refuses to grow and remembers a refused write, so the JPEG can never pass the
// capacity nor come back cut short.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wincodec.h>

#include <new>

#include "engine.h"
#include "wic/buffer_stream.h"

namespace capjpeg {

struct DecodeJob {
  bool com_joined;                  // this call entered the apartment and must leave it
  IWICImagingFactory *factory;
  IWICStream *stream;               // over the caller's JPEG bytes
  IWICBitmapDecoder *decoder;
  IWICBitmapFrameDecode *frame;
  IWICFormatConverter *converter;   // the frame as 24-bit BGR
  UINT width;
  UINT height;
};

namespace {

SRWLOCK factory_lock = SRWLOCK_INIT;         // guards the three shared pointers only
IWICImagingFactory *shared_factory = nullptr; // made by the first start, released by the last end
IClassFactory *encoder_class = nullptr;      // the JPEG coders' class objects, taken by the start
IClassFactory *decoder_class = nullptr;      // with the factory
DWORD start_thread = 0;                      // the thread whose start entered the apartment
bool start_joined = false;                   // ... and must leave it, if the end runs there too

template <typename T>
void release(T **object) {
  if (*object != nullptr) (*object)->Release();
  *object = nullptr;
}

// Enters the multithreaded apartment for one call; *joined says whether to leave it after.
bool com_enter(bool *joined) {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  *joined = SUCCEEDED(hr);
  return SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
}

void com_leave(bool joined) {
  if (joined) CoUninitialize();
}

IWICImagingFactory *create_factory() {
  IWICImagingFactory *factory = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void **>(&factory))))
    return nullptr;
  return factory;
}

// One of the shared objects with a reference of the caller's; nullptr when there is none.
template <typename T>
T *take_shared(T *const &shared) {
  AcquireSRWLockShared(&factory_lock);
  T *object = shared;
  if (object != nullptr) object->AddRef();
  ReleaseSRWLockShared(&factory_lock);
  return object;
}

// The shared factory with a reference of the caller's, or a new one; nullptr if none.
IWICImagingFactory *factory_take() {
  IWICImagingFactory *factory = take_shared(shared_factory);
  return factory != nullptr ? factory : create_factory();
}

IClassFactory *class_object(REFCLSID clsid) {
  IClassFactory *object = nullptr;
  if (FAILED(CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                              reinterpret_cast<void **>(&object))))
    return nullptr;
  return object;
}

// A coder from the class object the start took, else from its class, else through the factory's
// lookup by container format. Making one by its class finds the server in the registry every
// time, and under Wine that costs more than the coder itself (a 16 x 16 encode took 230 us
// through the lookup, 145 us by class); the lookup stays for a system where the class cannot
// be made directly.
template <typename Coder>
HRESULT create_coder(IClassFactory *const &shared_class, REFCLSID clsid, REFIID iid, Coder **coder) {
  IClassFactory *made_by = take_shared(shared_class);
  HRESULT hr = E_FAIL;
  if (made_by != nullptr) {
    hr = made_by->CreateInstance(nullptr, iid, reinterpret_cast<void **>(coder));
    made_by->Release();
  }
  if (FAILED(hr)) hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void **>(coder));
  return hr;
}

HRESULT create_encoder(IWICImagingFactory *factory, IWICBitmapEncoder **encoder) {
  if (SUCCEEDED(create_coder(encoder_class, CLSID_WICJpegEncoder, IID_IWICBitmapEncoder, encoder))) return S_OK;
  return factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder);
}

HRESULT create_decoder(IWICImagingFactory *factory, IWICBitmapDecoder **decoder) {
  if (SUCCEEDED(create_coder(decoder_class, CLSID_WICJpegDecoder, IID_IWICBitmapDecoder, decoder))) return S_OK;
  return factory->CreateDecoder(GUID_ContainerFormatJpeg, nullptr, decoder);
}

HRESULT write_option(IPropertyBag2 *options, const wchar_t *name, VARIANT *value) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(name);
  return options->Write(1, &option, value);
}

// Quality as a fraction of the best, and 4:2:0 chroma. Systems before Windows 8 know no
// subsampling option; their encoder uses 4:2:0 anyway, so its refusal is not an error. (Wine 8
// takes both options and applies neither: its JPEGs always have libjpeg's default quality 75.)
HRESULT set_options(IPropertyBag2 *options, int quality) {
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_R4;
  value.fltVal = static_cast<float>(quality) / 100.0f;
  const HRESULT hr = write_option(options, L"ImageQuality", &value);
  if (FAILED(hr)) return hr;
  VariantInit(&value);
  value.vt = VT_UI1;
  value.bVal = WICJpegYCrCbSubsampling420;
  write_option(options, L"JpegYCrCbSubsampling", &value);
  return S_OK;
}

// Hands the rows to the encoder top row first. 24-bit rows go as they lie in the caller's
// buffer; 32-bit ones are narrowed a row at a time, as the JPEG encoder takes 24-bit BGR.
HRESULT write_rows(IWICBitmapFrameEncode *frame, const EncodeSource &source) {
  BYTE *rows = const_cast<BYTE *>(source.rows);
  const UINT pitch = static_cast<UINT>(source.pitch);
  if (!source.bgrx && !source.bottom_up) return frame->WritePixels(source.height, pitch, pitch * source.height, rows);

  const UINT narrow = source.width * 3;
  BYTE *line = nullptr;
  if (source.bgrx) {
    line = new (std::nothrow) BYTE[narrow];
    if (line == nullptr) return E_OUTOFMEMORY;
  }
  HRESULT hr = S_OK;
  for (UINT y = 0; y < source.height && SUCCEEDED(hr); ++y) {
    BYTE *row = rows + static_cast<size_t>(source.bottom_up ? source.height - 1 - y : y) * pitch;
    if (line == nullptr) {
      hr = frame->WritePixels(1, pitch, pitch, row);
      continue;
    }
    for (UINT x = 0; x < source.width; ++x) {
      line[3 * x] = row[4 * x];
      line[3 * x + 1] = row[4 * x + 1];
      line[3 * x + 2] = row[4 * x + 2];
    }
    hr = frame->WritePixels(1, narrow, narrow, line);
  }
  delete[] line;
  return hr;
}

}  // namespace

bool engine_start() {
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return false;
  start_joined = SUCCEEDED(hr);
  start_thread = GetCurrentThreadId();
  IWICImagingFactory *factory = create_factory();
  IClassFactory *encoders = class_object(CLSID_WICJpegEncoder), *decoders = class_object(CLSID_WICJpegDecoder);
  AcquireSRWLockExclusive(&factory_lock);
  shared_factory = factory;
  encoder_class = encoders;
  decoder_class = decoders;
  ReleaseSRWLockExclusive(&factory_lock);
  return factory != nullptr;
}

void engine_end() {
  AcquireSRWLockExclusive(&factory_lock);
  IWICImagingFactory *factory = shared_factory;
  IClassFactory *encoders = encoder_class, *decoders = decoder_class;
  shared_factory = nullptr;
  encoder_class = nullptr;
  decoder_class = nullptr;
  ReleaseSRWLockExclusive(&factory_lock);
  release(&encoders);
  release(&decoders);
  release(&factory);
  // Leaving the apartment belongs to the thread that entered it; an end on another thread
  // leaves the start's thread where it is.
  if (start_joined && GetCurrentThreadId() == start_thread) CoUninitialize();
  start_joined = false;
}

size_t engine_encode(const EncodeSource &source, int quality, uint8_t *out, size_t capacity) {
  bool joined = false;
  if (!com_enter(&joined)) return 0;
  IWICImagingFactory *factory = factory_take();
  BufferStream stream(out, capacity);
  IWICBitmapEncoder *encoder = nullptr;
  IWICBitmapFrameEncode *frame = nullptr;
  IPropertyBag2 *options = nullptr;
  WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
  size_t written = 0;

  HRESULT hr = factory != nullptr ? S_OK : E_FAIL;
  if (SUCCEEDED(hr)) hr = create_encoder(factory, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(&stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, &options);
  if (SUCCEEDED(hr)) hr = set_options(options, quality);
  if (SUCCEEDED(hr)) hr = frame->Initialize(options);
  if (SUCCEEDED(hr)) hr = frame->SetSize(source.width, source.height);
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = write_rows(frame, source);
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  if (SUCCEEDED(hr) && !stream.overflowed()) written = stream.length();
  release(&options);
  release(&frame);
  release(&encoder);  // the last holder of `stream`
  release(&factory);
  com_leave(joined);
  return written;
}

DecodeJob *engine_decode_open(const uint8_t *jpeg, size_t count, uint32_t *width, uint32_t *height) {
  if (count > MAXDWORD) return nullptr;
  DecodeJob *job = new (std::nothrow) DecodeJob{};
  if (job == nullptr) return nullptr;
  if (!com_enter(&job->com_joined)) {
    delete job;
    return nullptr;
  }
  job->factory = factory_take();
  HRESULT hr = job->factory != nullptr ? S_OK : E_FAIL;
  if (SUCCEEDED(hr)) hr = job->factory->CreateStream(&job->stream);
  // The stream only reads from the JPEG bytes; its interface merely lacks the const.
  if (SUCCEEDED(hr)) hr = job->stream->InitializeFromMemory(const_cast<BYTE *>(jpeg), static_cast<DWORD>(count));
  // The JPEG decoder by name: other formats the system knows are not JPEG bytes.
  if (SUCCEEDED(hr)) hr = create_decoder(job->factory, &job->decoder);
  if (SUCCEEDED(hr)) hr = job->decoder->Initialize(job->stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(hr)) hr = job->decoder->GetFrame(0, &job->frame);
  if (SUCCEEDED(hr)) hr = job->frame->GetSize(&job->width, &job->height);
  if (SUCCEEDED(hr)) hr = job->factory->CreateFormatConverter(&job->converter);
  if (SUCCEEDED(hr))
    hr = job->converter->Initialize(job->frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                    WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) {
    engine_decode_close(job);
    return nullptr;
  }
  *width = job->width;
  *height = job->height;
  return job;
}

bool engine_decode_rows(DecodeJob *job, uint8_t *pixels, size_t pitch) {
  HRESULT hr = S_OK;
  for (UINT y = 0; y < job->height && SUCCEEDED(hr); ++y) {
    const WICRect row{0, static_cast<INT>(y), static_cast<INT>(job->width), 1};
    hr = job->converter->CopyPixels(&row, static_cast<UINT>(pitch), static_cast<UINT>(pitch),
                                    pixels + static_cast<size_t>(job->height - 1 - y) * pitch);
  }
  return SUCCEEDED(hr);
}

void engine_decode_close(DecodeJob *job) {
  release(&job->converter);
  release(&job->frame);
  release(&job->decoder);
  release(&job->stream);
  release(&job->factory);
  com_leave(job->com_joined);
  delete job;
}

}  // namespace capjpeg
