/*
 * Draws the on-screen text entries and makes a key for them. drawOsdEntries goes over the entries
 * that are on in index order. For each one it builds a font from osdFontSize and the entry's face
 * name, selects it into the device context, and writes the entry's text with drawOsdText in the
 * box osdBox gives. Then it puts the previous font back. osdLayerKey goes over the same entries
 * and texts, so its result changes whenever that drawing would.
 */
#include "player/on_screen_display.h"

#include <memory>
#include <string>

#include "platform/gfx/font.h"

namespace lumvara {

namespace {

// The colour of the first pass, which shows as the light edge.
constexpr gfx::COLORREF kEdgeColour = gfx::RGB(255, 255, 255);

uint32_t alignmentFlag(OsdAlign align) {
  switch (align) {
    case OsdAlign::Right:
      return gfx::DT_RIGHT;
    case OsdAlign::Centre:
      return gfx::DT_CENTER;
    case OsdAlign::Left:
      break;
  }
  // Left, and any value the switch does not name, falls through to left alignment.
  return gfx::DT_LEFT;
}

}  // namespace

void drawOsdText(gfx::DeviceContext& dc, const std::string& text, const OsdBox& box, gfx::COLORREF colour) {
  const uint32_t format = alignmentFlag(box.align);
  winsys::Rect edge = box.box;
  dc.SetTextColor(kEdgeColour);
  dc.DrawText(text, &edge, format);
  winsys::Rect coloured = box.box.offset(1, 1);
  dc.SetTextColor(colour);
  dc.DrawText(text, &coloured, format);
}

void drawOsdEntries(gfx::DeviceContext& dc, const OsdEntries& entries, const OsdFrame& frame) {
  for (size_t i = 0; i < entries.records.size(); ++i) {
    if (!entries.on[i]) {
      continue;
    }
    const OsdStringRecord& entry = entries.records[i];
    // A transparent background keeps the second pass from painting an opaque box over the white
    // copy drawn just before it.
    dc.SetBkMode(gfx::TRANSPARENT);
    const OsdFontSize size = osdFontSize(entry, frame.pictureWidth, frame.destinationWidth);
    auto font = gfx::Font::Create(size.height, size.width, gfx::Font::kNormalWeight,
                                  osdFieldText(entry.faceName, sizeof entry.faceName));
    auto previous = dc.SelectFont(std::move(font));
    const std::string text = osdEntryText(entry, frame.time, frame.zone);
    drawOsdText(dc, text, osdBox(entry, frame.boxWidth, frame.boxHeight, frame.heights),
                gfx::RGB(entry.red, entry.green, entry.blue));
    // Putting the previous font back after each entry leaves the device context with the font it
    // had before the loop.
    dc.SelectFont(std::move(previous));
  }
}

std::string osdLayerKey(const OsdEntries& entries, int64_t time, int8_t zone) {
  std::string key;
  for (size_t i = 0; i < entries.records.size(); ++i) {
    if (!entries.on[i]) {
      continue;
    }
    const OsdStringRecord& record = entries.records[i];
    // The index byte keeps two entries with equal records in different slots apart. The record's
    // raw bytes make any change to its fields change the key. The NUL after the text marks where
    // the next entry starts.
    key.push_back(static_cast<char>(i));
    key.append(reinterpret_cast<const char*>(&record), sizeof record);
    key.append(osdEntryText(record, time, zone));
    key.push_back('\0');
  }
  return key;
}

}  // namespace lumvara
