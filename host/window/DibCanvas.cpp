/*
 * Holds a picture in memory that GDI and direct pixel writes share, and saves it as a PNG through
 * WIC. The constructor selects a DIB section into a memory DC, so drawing through either route
 * lands in the same pixels. GDI may batch its calls, so both the copy and the PNG writer flush it
 * before they read the pixels.
 */
#include "DibCanvas.h"

#include <wincodec.h>

#include <cstring>
#include <vector>

#include "WideText.h"

namespace {

BITMAPINFO TopDownInfo(int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down: row 0 first
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

}  // namespace

DibCanvas::DibCanvas(int width, int height) : width_(width), height_(height) {
  const BITMAPINFO info = TopDownInfo(width, height);
  void* bits = nullptr;
  bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  dc_ = CreateCompatibleDC(nullptr);
  // With either handle missing, bits_ stays null and ok() reports false; the destructor still
  // frees whichever one was made.
  if (!bitmap_ || !dc_) return;
  previous_ = SelectObject(dc_, bitmap_);
  bits_ = static_cast<uint32_t*>(bits);
}

DibCanvas::~DibCanvas() {
  if (dc_) {
    // A bitmap still selected into a DC cannot be deleted, so the old one goes back first.
    if (previous_) SelectObject(dc_, previous_);
    DeleteDC(dc_);
  }
  if (bitmap_) DeleteObject(bitmap_);
}

HBITMAP DibCanvas::Copy() const {
  const BITMAPINFO info = TopDownInfo(width_, height_);
  void* bits = nullptr;
  HBITMAP copy = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!copy) return nullptr;
  Sync();
  // Rows of 32-bit pixels have no padding, so one block copy takes the whole picture: 100 by 50 is
  // 20000 bytes.
  std::memcpy(bits, bits_, static_cast<size_t>(width_) * height_ * 4);
  return copy;
}

bool WritePng(const DibCanvas& canvas, const std::string& path, std::string* error) {
  canvas.Sync();
  // Kept apart from hr: this fails on a thread already in another COM mode, where COM still works,
  // and only a success may be balanced by CoUninitialize.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* factory = nullptr;
  IWICStream* stream = nullptr;
  IWICBitmapEncoder* encoder = nullptr;
  IWICBitmapFrameEncode* frame = nullptr;
  const std::wstring wide = FilePath(path);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGR;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (SUCCEEDED(hr)) hr = factory->CreateStream(&stream);
  if (SUCCEEDED(hr)) hr = stream->InitializeFromFilename(wide.c_str(), GENERIC_WRITE);
  if (SUCCEEDED(hr)) hr = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder);
  if (SUCCEEDED(hr)) hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  if (SUCCEEDED(hr)) hr = encoder->CreateNewFrame(&frame, nullptr);
  if (SUCCEEDED(hr)) hr = frame->Initialize(nullptr);
  if (SUCCEEDED(hr)) hr = frame->SetSize(canvas.width(), canvas.height());
  if (SUCCEEDED(hr)) hr = frame->SetPixelFormat(&format);
  // SetPixelFormat may substitute another format; the raw 32-bit pixels would then be misread, so
  // that counts as failure.
  if (SUCCEEDED(hr) && format != GUID_WICPixelFormat32bppBGR) hr = E_FAIL;
  if (SUCCEEDED(hr)) {
    const UINT stride = static_cast<UINT>(canvas.width()) * 4;
    hr = frame->WritePixels(canvas.height(), stride, stride * canvas.height(),
                            reinterpret_cast<BYTE*>(const_cast<DibCanvas&>(canvas).bits()));
  }
  // The frame must be committed before its encoder.
  if (SUCCEEDED(hr)) hr = frame->Commit();
  if (SUCCEEDED(hr)) hr = encoder->Commit();
  // Runs after failures too, skipping what was never created, and before COM is closed.
  for (IUnknown* object : {static_cast<IUnknown*>(frame), static_cast<IUnknown*>(encoder),
                           static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)}) {
    if (object) object->Release();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  if (FAILED(hr)) {
    char text[96];
    wsprintfA(text, "cannot be written as a PNG (WIC error 0x%08lX)", static_cast<unsigned long>(hr));
    *error = path + ": " + text;
    return false;
  }
  return true;
}
