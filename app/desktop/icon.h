// The program's own bell icon: drawn from a few filled shapes whose measures are fractions of
// the image size, written as icon.png and a six-size icon.ico, and read back for the tray.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltano {

struct Rgba {
  std::uint8_t r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

inline constexpr Rgba CHARCOAL{74, 74, 79, 255};
inline constexpr Rgba CHARCOAL_DARK{48, 48, 52, 255};
inline constexpr Rgba WHITE{255, 255, 255, 255};
inline constexpr Rgba ORANGE{232, 93, 4, 255};

// An RGBA raster, 8 bits per channel, rows top to bottom, no padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;

  Rgba pixel(int x, int y) const;
  friend bool operator==(const Image&, const Image&) = default;
};

// A size by size bell on a transparent canvas; edges are smoothed by sampling each pixel on a
// 4 by 4 grid.
Image draw_bell_icon(int size = 256);

// Draws the 256 master and writes icon.png and icon.ico (16, 32, 48, 64, 128, 256, each a PNG
// entry) into `folder`, by default assets in the program folder, creating it. Returns the PNG's
// and the ICO's paths. Throws when the folder or a file cannot be written; a PNG written before
// the failure stays.
std::pair<std::filesystem::path, std::filesystem::path> save_icons(
    std::optional<std::filesystem::path> folder = {});

// The picture of a paused program, drawn over `bell` at its own size: the bell greyed, and an
// orange disc with two white bars (the pause sign) in its lower right corner.
Image paused_variant(const Image& bell);

// The most of assets/icon.png that tray_image reads.
inline constexpr std::uintmax_t ICON_FILE_MAX_BYTES = 4u << 20;

// assets/icon.png under the resource root as RGBA, or the bell drawn at 64 when that file is
// missing. A file that exists but is no readable PNG (or no regular file, or larger than
// ICON_FILE_MAX_BYTES) throws std::runtime_error.
Image tray_image();

// PNG bytes of an image, and an image from PNG bytes (throws std::runtime_error).
std::string encode_png(const Image& image);
Image decode_png(std::string_view bytes);

// The image scaled to size by size, alpha-aware.
Image scale_image(const Image& image, int size);

// An ICO file whose entries are the given square images (at most 256 wide), stored as PNG.
std::string encode_ico(const std::vector<Image>& images);

}  // namespace veltano
