// A 32-bit top-down DIB section with a memory DC: what the renderer draws into, on
// a screen or without one. Pixels are 0x00RRGGBB.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class DibCanvas {
 public:
  DibCanvas(int width, int height);
  ~DibCanvas();
  DibCanvas(const DibCanvas&) = delete;
  DibCanvas& operator=(const DibCanvas&) = delete;

  bool ok() const { return bits_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  uint32_t* bits() { return bits_; }
  uint32_t Pixel(int x, int y) const { return bits_[y * width_ + x]; }

  // GDI draws through the DC; direct writes into bits() must wait for it.
  void Sync() const { GdiFlush(); }
  // A copy of the picture as a bitmap of its own (the caller deletes it).
  HBITMAP Copy() const;

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
  uint32_t* bits_ = nullptr;
};

// Writes a PNG with WIC's encoder. False with error set when it cannot.
bool WritePng(const DibCanvas& canvas, const std::string& path, std::string* error);
