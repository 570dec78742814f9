#pragma once
// The text WebSocket message that carries a stream-path control's overlay:
// what the control draws over its video as a PNG with transparency, and
// where the page puts the video it decodes itself.
//   {"op":"overlay","control":1,"serial":7,
//    "geometry":{"width":400,"height":300,"video":true,
//                "picture":[640,360],"mirror":1,
//                "source":[x,y,w,h],        the part of the camera's picture shown
//                "destination":[x,y,w,h]},  where it goes in the view
//    "png":"<base64>"}
// The page mirrors the decoded picture (1 left-right, 2 up-down, 3 both),
// draws `source` of it onto `destination`, and the overlay unscaled over the
// whole view. Without "video" the overlay covers the video area.

#include <lumvara/render.h>

#include <string>
#include <vector>

namespace lumvara::webhost {

// The PNG of width x height straight RGBA pixels (rows width x 4 bytes);
// empty on failure.
std::string EncodePng(const std::vector<unsigned char>& rgba, int width, int height);

// `bytes` in base64 with padding, as the page's messages carry pictures.
std::string Base64(const std::string& bytes);

// The message for control `id`; empty when the PNG cannot be made.
std::string EncodeOverlayMessage(int id, const LumvaraOverlayInfo& info, const std::vector<unsigned char>& rgba);

}  // namespace lumvara::webhost
