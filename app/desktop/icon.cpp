// The bell drawn by a small rasteriser of its own (four filled shape kinds, 16 samples per
// pixel), and the icon files written through stb.
#include "app/desktop/icon.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <functional>
#include <numbers>
#include <stdexcept>

#define STBI_NO_STDIO
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include "app/base/fileio.h"
#include "app/base/paths.h"

namespace veltano {

Rgba Image::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) throw std::out_of_range("pixel outside image");
  const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

namespace {

constexpr int GRID = 4;  // samples per pixel along each axis

struct Point {
  double x, y;
};

// Paints `colour` over every pixel of the box (x0, y0)-(x1, y1) in proportion to the share of
// its samples that `inside` accepts, "over" what is already there.
void fill(Image& img, double x0, double y0, double x1, double y1, Rgba colour,
          const std::function<bool(double, double)>& inside) {
  int px0 = std::max(0, static_cast<int>(std::floor(x0)));
  int py0 = std::max(0, static_cast<int>(std::floor(y0)));
  int px1 = std::min(img.width, static_cast<int>(std::ceil(x1)));
  int py1 = std::min(img.height, static_cast<int>(std::ceil(y1)));
  for (int py = py0; py < py1; ++py) {
    for (int px = px0; px < px1; ++px) {
      int hits = 0;
      for (int j = 0; j < GRID; ++j)
        for (int i = 0; i < GRID; ++i)
          hits += inside(px + (i + 0.5) / GRID, py + (j + 0.5) / GRID) ? 1 : 0;
      if (hits == 0) continue;
      std::uint8_t* d = &img.rgba[(static_cast<std::size_t>(py) * img.width + px) * 4];
      double sa = colour.a / 255.0 * hits / (GRID * GRID);
      double da = d[3] / 255.0;
      double oa = sa + da * (1 - sa);
      const std::array<std::uint8_t, 3> src{colour.r, colour.g, colour.b};
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>(std::lround((src[k] * sa + d[k] * da * (1 - sa)) / oa));
      d[3] = static_cast<std::uint8_t>(std::lround(oa * 255));
    }
  }
}

void rounded_rectangle(Image& img, double x0, double y0, double x1, double y1, double radius,
                       Rgba colour) {
  double r = std::min({radius, (x1 - x0) / 2, (y1 - y0) / 2});
  fill(img, x0, y0, x1, y1, colour, [=](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // Distance to the inner rectangle shrunk by the radius: zero on the straight parts.
    double dx = x - std::clamp(x, x0 + r, x1 - r), dy = y - std::clamp(y, y0 + r, y1 - r);
    return dx * dx + dy * dy <= r * r;
  });
}

bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
  double u = (x - cx) / rx, v = (y - cy) / ry;
  return u * u + v * v <= 1;
}

void ellipse(Image& img, double x0, double y0, double x1, double y1, Rgba colour) {
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
  fill(img, x0, y0, x1, y1, colour,
       [=](double x, double y) { return in_ellipse(x, y, cx, cy, rx, ry); });
}

// The slice of the inscribed ellipse from `start` to `end` degrees, measured clockwise from
// 3 o'clock (clockwise on screen, since y grows downward).
void pie_slice(Image& img, double x0, double y0, double x1, double y1, double start, double end,
               Rgba colour) {
  double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 - x0) / 2, ry = (y1 - y0) / 2;
  fill(img, x0, y0, x1, y1, colour, [=](double x, double y) {
    if (!in_ellipse(x, y, cx, cy, rx, ry)) return false;
    double a = std::atan2((y - cy) / ry, (x - cx) / rx) * 180 / std::numbers::pi;
    while (a < start) a += 360;
    return a <= end;
  });
}

void polygon(Image& img, const std::vector<Point>& pts, Rgba colour) {
  auto [minx, maxx] =
      std::minmax_element(pts.begin(), pts.end(), [](Point a, Point b) { return a.x < b.x; });
  auto [miny, maxy] =
      std::minmax_element(pts.begin(), pts.end(), [](Point a, Point b) { return a.y < b.y; });
  fill(img, minx->x, miny->y, maxx->x, maxy->y, colour, [&](double x, double y) {
    // Even-odd rule: count the edges that a ray to the right crosses.
    bool in = false;
    for (std::size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const Point &a = pts[i], &b = pts[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
  });
}

}  // namespace

Image draw_bell_icon(int size) {
  if (size <= 0) throw std::invalid_argument("icon size must be positive");
  Image img{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  const double z = size;
  const double m = 0.08 * z, i = 0.04 * z;
  const double cx = z / 2, cy = z / 2 + 0.04 * z, s = 0.28 * z;

  rounded_rectangle(img, m, m, z - m, z - m, 0.22 * z, CHARCOAL);
  rounded_rectangle(img, m + i, m + i, z - m - i, z - m - i, 0.18 * z, CHARCOAL_DARK);
  rounded_rectangle(img, cx - 0.12 * s, cy - 1.35 * s, cx + 0.12 * s, cy - 0.95 * s, 0.12 * s,
                    ORANGE);
  pie_slice(img, cx - s, cy - 1.05 * s, cx + s, cy + 0.35 * s, 180, 360, WHITE);
  polygon(img,
          {{cx - s, cy - 0.15 * s},
           {cx + s, cy - 0.15 * s},
           {cx + 1.15 * s, cy + 0.55 * s},
           {cx - 1.15 * s, cy + 0.55 * s}},
          WHITE);
  rounded_rectangle(img, cx - 1.2 * s, cy + 0.42 * s, cx + 1.2 * s, cy + 0.68 * s, 0.12 * s, WHITE);
  ellipse(img, cx - 0.18 * s, cy + 0.62 * s, cx + 0.18 * s, cy + 0.98 * s, ORANGE);
  return img;
}

Image paused_variant(const Image& bell) {
  Image img = bell;
  // Greyed and a little flattened, so the orange sign is the one colour left.
  for (std::size_t p = 0; p < img.rgba.size(); p += 4) {
    double luma = 0.299 * img.rgba[p] + 0.587 * img.rgba[p + 1] + 0.114 * img.rgba[p + 2];
    auto grey = static_cast<std::uint8_t>(std::lround(0.7 * luma + 0.3 * 128));
    img.rgba[p] = img.rgba[p + 1] = img.rgba[p + 2] = grey;
  }
  const double z = std::min(img.width, img.height);
  const double cx = 0.7 * z, cy = 0.7 * z;
  // A dark ring keeps the disc apart from the tile at 16 pixels.
  ellipse(img, cx - 0.3 * z, cy - 0.3 * z, cx + 0.3 * z, cy + 0.3 * z, CHARCOAL_DARK);
  ellipse(img, cx - 0.25 * z, cy - 0.25 * z, cx + 0.25 * z, cy + 0.25 * z, ORANGE);
  for (double side : {-1.0, 1.0}) {
    double bx = cx + side * 0.065 * z;
    rounded_rectangle(img, bx - 0.04 * z, cy - 0.13 * z, bx + 0.04 * z, cy + 0.13 * z, 0.015 * z,
                      WHITE);
  }
  return img;
}

std::string encode_png(const Image& image) {
  std::string out;
  auto append = [](void* ctx, void* data, int n) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
  };
  if (!stbi_write_png_to_func(append, &out, image.width, image.height, 4, image.rgba.data(),
                              image.width * 4))
    throw std::runtime_error("PNG encoding failed");
  return out;
}

Image decode_png(std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw std::runtime_error("PNG too large");
  int w = 0, h = 0, channels = 0;
  stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                     static_cast<int>(bytes.size()), &w, &h, &channels, 4);
  if (!p)
    throw std::runtime_error(std::string("not a readable PNG image: ") + stbi_failure_reason());
  Image img{w, h, std::vector<std::uint8_t>(p, p + static_cast<std::size_t>(w) * h * 4)};
  stbi_image_free(p);
  return img;
}

Image scale_image(const Image& image, int size) {
  if (image.width == size && image.height == size) return image;
  Image out{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4)};
  // sRGB-aware and weighted by alpha, so the transparent black around the tile does not darken
  // its edge when scaled down.
  if (!stbir_resize_uint8_srgb(image.rgba.data(), image.width, image.height, 0, out.rgba.data(),
                               size, size, 0, 4, 3, 0))
    throw std::runtime_error("image scaling failed");
  return out;
}

std::string encode_ico(const std::vector<Image>& images) {
  std::string out;
  auto u16 = [&](unsigned v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto u32 = [&](std::size_t v) {
    u16(static_cast<unsigned>(v & 0xFFFF));
    u16(static_cast<unsigned>((v >> 16) & 0xFFFF));
  };
  std::vector<std::string> pngs;
  for (const auto& img : images) {
    if (img.width != img.height || img.width < 1 || img.width > 256)
      throw std::invalid_argument("icon entries are squares of 1 to 256 pixels");
    pngs.push_back(encode_png(img));
  }
  u16(0);  // reserved
  u16(1);  // type: icon
  u16(static_cast<unsigned>(images.size()));
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t k = 0; k < images.size(); ++k) {
    unsigned side = images[k].width == 256 ? 0 : static_cast<unsigned>(images[k].width);
    out.push_back(static_cast<char>(side));  // width; 0 stands for 256
    out.push_back(static_cast<char>(side));  // height
    out.push_back(0);                        // no palette
    out.push_back(0);                        // reserved
    u16(1);                                  // colour planes
    u16(32);                                 // bits per pixel
    u32(pngs[k].size());
    u32(offset);
    offset += pngs[k].size();
  }
  for (const auto& png : pngs) out += png;
  return out;
}

std::pair<std::filesystem::path, std::filesystem::path> save_icons(
    std::optional<std::filesystem::path> folder) {
  std::filesystem::path dir = folder ? *folder : project_root() / "assets";
  std::filesystem::create_directories(dir);
  Image master = draw_bell_icon(256);
  auto png = dir / "icon.png", ico = dir / "icon.ico";
  // Replaced in one step (each write through a temporary of its own): a second copy starting
  // at the same moment reads these files back (the tray), and a half-written picture would end
  // its start.
  replace_file_atomically(png, encode_png(master));
  std::vector<Image> entries;
  for (int side : {16, 32, 48, 64, 128, 256}) entries.push_back(scale_image(master, side));
  replace_file_atomically(ico, encode_ico(entries));
  return {png, ico};
}

Image tray_image() {
  auto p = resource_path({"assets", "icon.png"});
  std::error_code ec;
  // Only a file that is plainly absent means "draw it"; one that exists, or cannot even be
  // examined, has to be read, and its failure goes to the caller.
  if (!std::filesystem::exists(p, ec) && !ec) return draw_bell_icon(64);
  // The picture save_icons writes takes a few dozen kilobytes.
  return decode_png(read_file(p, ICON_FILE_MAX_BYTES));
}

}  // namespace veltano
