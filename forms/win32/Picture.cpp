// PNG pictures decoded through WIC into premultiplied 32-bit BGRA.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <wincodec.h>

#include <limits>
#include <utility>

#include "Internal.h"

namespace forms {
namespace {

// One COM interface pointer with one owner.
template <class T>
class Com {
 public:
  Com() = default;
  ~Com() {
    if (p_ != nullptr) p_->Release();
  }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  T* operator->() const { return p_; }
  T* Get() const { return p_; }
  T** Out() { return &p_; }

 private:
  T* p_ = nullptr;
};

constexpr UINT kMaxSide = 16384;

IWICImagingFactory* cached_factory = nullptr;
// The PNG decoder's class object, kept so that making a decoder does not look the class up in
// the registry again for every picture (some ten round trips to the server each under Wine).
IClassFactory* png_decoder_class = nullptr;

}  // namespace

namespace detail {

IWICImagingFactory* ImagingFactory() {
  if (cached_factory == nullptr &&
      FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IWICImagingFactory, reinterpret_cast<void**>(&cached_factory))))
    cached_factory = nullptr;
  return cached_factory;
}

void ReleaseImaging() {
  if (png_decoder_class != nullptr) std::exchange(png_decoder_class, nullptr)->Release();
  if (cached_factory != nullptr) std::exchange(cached_factory, nullptr)->Release();
}

}  // namespace detail

std::shared_ptr<const Picture> Picture::FromPixels(int width, int height,
                                                   std::vector<std::uint32_t> pixels) {
  auto picture = std::make_shared<Picture>();
  if (width > 0 && height > 0 &&
      pixels.size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    picture->width_ = width;
    picture->height_ = height;
    picture->pixels_ = std::move(pixels);
  }
  return picture;
}

std::shared_ptr<const Picture> Picture::FromPng(const std::uint8_t* data, std::size_t size) {
  auto picture = std::make_shared<Picture>();
  picture->Decode(data, size);
  return picture;
}

std::shared_ptr<const Picture> Picture::FromPngOnDemand(std::vector<std::uint8_t> png) {
  auto picture = std::make_shared<Picture>();
  picture->png_ = std::move(png);
  return picture;
}

void Picture::DecodePending() const {
  // Decoding fills in what the picture always meant to hold: the object stays logically const.
  auto& self = const_cast<Picture&>(*this);
  const std::vector<std::uint8_t> png = std::exchange(png_, {});
  detail::ProfileMark("decoding");
  self.Decode(png.data(), png.size());
  detail::ProfileMark("decoded");
}

bool Picture::Decode(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0 || size > std::numeric_limits<DWORD>::max()) return false;
  IWICImagingFactory* factory = detail::ImagingFactory();
  if (factory == nullptr) return false;
  detail::ProfileMark("WIC: imaging factory");
  Com<IWICStream> stream;
  if (FAILED(factory->CreateStream(stream.Out())) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(data), static_cast<DWORD>(size))))
    return false;
  // The PNG decoder itself rather than the factory's search of every registered decoder, which
  // costs as much again as the first decoding under Wine.
  if (png_decoder_class == nullptr &&
      FAILED(CoGetClassObject(CLSID_WICPngDecoder, CLSCTX_INPROC_SERVER, nullptr,
                              __uuidof(IClassFactory),
                              reinterpret_cast<void**>(&png_decoder_class))))
    png_decoder_class = nullptr;
  detail::ProfileMark("WIC: PNG decoder class");
  Com<IWICBitmapDecoder> decoder;
  if (png_decoder_class == nullptr ||
      FAILED(png_decoder_class->CreateInstance(nullptr, IID_IWICBitmapDecoder,
                                               reinterpret_cast<void**>(decoder.Out()))) ||
      FAILED(decoder->Initialize(stream.Get(), WICDecodeMetadataCacheOnDemand)))
    return false;
  detail::ProfileMark("WIC: decoder initialised");
  Com<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, frame.Out()))) return false;
  detail::ProfileMark("WIC: frame");
  Com<IWICFormatConverter> converter;
  if (FAILED(factory->CreateFormatConverter(converter.Out())) ||
      FAILED(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA,
                                   WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)))
    return false;
  detail::ProfileMark("WIC: converter");
  UINT width = 0, height = 0;
  if (FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 ||
      width > kMaxSide || height > kMaxSide)
    return false;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  if (FAILED(converter->CopyPixels(nullptr, width * 4, width * height * 4,
                                   reinterpret_cast<BYTE*>(pixels.data()))))
    return false;
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  pixels_ = std::move(pixels);
  return true;
}

}  // namespace forms
