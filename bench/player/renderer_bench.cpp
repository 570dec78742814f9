// One picture's way through the renderer: conversion into the surface, then
// presentation (stretch into a headless window), with and without two text
// entries (a caption and a time stamp), at 1280x720 into 640x360 and
// 1920x1080 into 960x540.

#include <benchmark/benchmark.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "compat/winsys/presenter.h"
#include "compat/winsys/window.h"
#include "player/i420_converter.h"
#include "player/video_renderer.h"

namespace {

using namespace lumvara;

// Fills a zero-initialised record, so every colour but green stays 0 and the font height is fixed
// at 24; position and mode pass through unchanged.
OsdStringRecord entry(int32_t position, int32_t mode, const char* text) {
  OsdStringRecord record{};
  std::strcpy(record.faceName, "DejaVu Sans");
  std::strcpy(record.text, text);
  record.fontHeight = 24;
  record.green = 255;
  record.mode = mode;
  record.position = position;
  return record;
}

// Arguments are width, height and a texts flag; the headless window is half the picture in each
// dimension, so presentation always scales down by two.
void BM_LoadAndPresent(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  const bool texts = state.range(2) != 0;
  winsys::WindowDesc desc;
  desc.style = winsys::WS_VISIBLE | winsys::WS_POPUP;
  desc.rect = {0, 0, width / 2, height / 2};
  winsys::HWND window = winsys::CreateWindow(desc, winsys::CreateHeadlessPresenter());
  std::vector<uint8_t> picture(packedI420Size(width, height));
  // Non-constant test bytes: i * 13 / 7 truncated to 8 bits, so byte 7 holds 13 and byte 20 holds
  // 37.
  for (size_t i = 0; i < picture.size(); ++i) {
    picture[i] = static_cast<uint8_t>(i * 13 / 7);
  }
  VideoRenderer renderer;
  if (texts) {
    renderer.setOsdString(0, entry(LUMVARA_OSD_TOP_LEFT, 0, "Front door"));
    renderer.setOsdString(1, entry(LUMVARA_OSD_BOTTOM_RIGHT, 1, ""));
  }
  {
    // The sink is attached under the same lock the loop takes around each load and present.
    std::lock_guard<std::mutex> guard(renderer.pictureLock());
    renderer.setSink(SinkSlot::kWindow, video::MakeWindowSink(window));
  }
  // Aliasing constructor with an empty owner: the pointer does not keep the vector alive, so
  // picture must outlive every load.
  std::shared_ptr<const uint8_t[]> bytes(std::shared_ptr<const uint8_t[]>(), picture.data());
  // Incremented once per picture so each load carries a new stamp.
  int64_t time = 1709647629;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(renderer.pictureLock());
    if (!renderer.loadPicture(video::PackedI420Picture(bytes, width, height, video::PictureStamp{time++, 0, 0}))) {
      state.SkipWithError("the picture was not loaded");
      break;
    }
    renderer.presentPicture();
  }
  // One item per iteration, so the reported rate is pictures per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  winsys::DestroyWindow(window);
}

BENCHMARK(BM_LoadAndPresent)
    ->Args({1280, 720, 0})
    ->Args({1280, 720, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->ArgNames({"width", "height", "texts"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
