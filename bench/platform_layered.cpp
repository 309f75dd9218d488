// A second yardstick for start-up, for scale: the minimal layered popup plus the platform pieces
// the padlock's design asks for and nothing of its own. It carries the common controls 6
// manifest, links the same system libraries, starts COM and the common controls, and paints its
// first frame from a 500 x 400 PNG decoded through WIC. What the padlock takes beyond this is
// its own work: the windows and controls it builds and the pictures and text it draws.
#include <windows.h>
// windows.h first: the headers below depend on it.
#include <commctrl.h>
#include <mmsystem.h>
#include <objbase.h>
#include <uxtheme.h>
#include <wincodec.h>

#include <cstdint>
#include <vector>

#include "layered_popup.h"

namespace {

int width = 0;
int height = 0;
std::vector<std::uint32_t> pixels;  // premultiplied BGRA, top-down
decltype(&PlaySoundA) volatile play = nullptr;

// Decodes the PNG resource "BACKGROUND" as the padlock decodes its pictures.
void DecodeBackground() {
  HRSRC found = FindResourceW(nullptr, L"BACKGROUND", MAKEINTRESOURCEW(10));  // RT_RCDATA
  if (found == nullptr) return;
  auto* data = static_cast<BYTE*>(LockResource(LoadResource(nullptr, found)));
  const DWORD size = SizeofResource(nullptr, found);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICFormatConverter* converter = nullptr;
  UINT w = 0, h = 0;
  if (SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
      SUCCEEDED(factory->CreateStream(&stream)) &&
      SUCCEEDED(stream->InitializeFromMemory(data, size)) &&
      SUCCEEDED(CoCreateInstance(CLSID_WICPngDecoder, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder))) &&
      SUCCEEDED(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand)) &&
      SUCCEEDED(decoder->GetFrame(0, &frame)) &&
      SUCCEEDED(factory->CreateFormatConverter(&converter)) &&
      SUCCEEDED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                      nullptr, 0.0, WICBitmapPaletteTypeCustom)) &&
      SUCCEEDED(converter->GetSize(&w, &h))) {
    pixels.resize(static_cast<std::size_t>(w) * h);
    if (SUCCEEDED(converter->CopyPixels(nullptr, w * 4, w * h * 4,
                                        reinterpret_cast<BYTE*>(pixels.data())))) {
      width = static_cast<int>(w);
      height = static_cast<int>(h);
    }
  }
  if (converter != nullptr) converter->Release();
  if (frame != nullptr) frame->Release();
  if (decoder != nullptr) decoder->Release();
  if (stream != nullptr) stream->Release();
  if (factory != nullptr) factory->Release();
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_PAINT) {
    IsAppThemed();  // the padlock's panels ask this when they paint
    if (pixels.empty()) DecodeBackground();
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, width, height, 0, 0, 0, height, pixels.data(), &info,
                      DIB_RGB_COLORS);
    EndPaint(hwnd, &ps);
    return 0;
  }
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&icc);
  play = &PlaySoundA;  // imported as the padlock imports it; it plays sounds only when played with
  const int result = RunLayeredPopup(instance, L"PlatformLayered", Proc);
  if (SUCCEEDED(com)) CoUninitialize();
  return result;
}
