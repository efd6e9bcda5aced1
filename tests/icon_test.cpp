// The bell artwork: where each shape lands, the written PNG and ICO, and the tray picture.
#include <gtest/gtest.h>

#include <cmath>

#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "app/base/paths.h"
#include "app/desktop/icon.h"
#include "support/sandbox.h"

namespace veltano {

// Readable failures: "{74, 74, 79, 255}" instead of four raw bytes.
void PrintTo(const Rgba& c, std::ostream* os) {
  *os << '{' << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << '}';
}

namespace {

using testing::Sandbox;

// Comparisons with this cover four channels, so a clear pixel must have no colour left in it
// either.
constexpr Rgba CLEAR{0, 0, 0, 0};

// What the directory claims about one picture, next to the picture's raw bytes, so a test can
// decode data and compare the two.
struct IcoEntry {
  int width, height, planes, bits;
  std::string data;
};

// Low byte first: bytes 34 12 give 0x1234. The unsigned char casts keep a byte of 0x80 or more
// from turning negative and filling the upper bits.
unsigned le16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s.at(at)) | static_cast<unsigned char>(s.at(at + 1)) << 8;
}
// Low half first: bytes 00 01 00 00 give 256.
std::size_t le32(const std::string& s, std::size_t at) {
  return le16(s, at) | static_cast<std::size_t>(le16(s, at + 2)) << 16;
}

// Reads the icon directory as the format defines it; throws std::out_of_range on a short file.
std::vector<IcoEntry> read_ico(const std::string& f) {
  EXPECT_EQ(le16(f, 0), 0u) << "reserved";
  EXPECT_EQ(le16(f, 2), 1u) << "type icon";
  std::vector<IcoEntry> out;
  for (unsigned k = 0, n = le16(f, 4); k < n; ++k) {
    // The directory follows a 6-byte header and has 16 bytes per entry, so entry 2 begins at 38.
    std::size_t e = 6 + 16 * k;
    // One byte cannot hold 256, so the format writes 0 for it.
    auto side = [](unsigned char b) { return b == 0 ? 256 : int(b); };
    // The length is at offset 8 of the entry and the data's position at 12. substr throws for a
    // position past the end but quietly shortens a length that runs over, which the size check
    // below catches.
    IcoEntry entry{side(f.at(e)), side(f.at(e + 1)), int(le16(f, e + 4)), int(le16(f, e + 6)),
                   f.substr(le32(f, e + 12), le32(f, e + 8))};
    EXPECT_EQ(entry.data.size(), le32(f, e + 8)) << "entry " << k << " runs past the file";
    out.push_back(std::move(entry));
  }
  return out;
}

void expect_clear_corners(const Image& img) {
  // Serves as the last row too, so the image has to be square.
  int last = img.width - 1;
  for (auto [x, y] : {std::pair{0, 0}, {last, 0}, {0, last}, {last, last}}) {
    SCOPED_TRACE("corner " + std::to_string(x) + "," + std::to_string(y));
    EXPECT_EQ(img.pixel(x, y).a, 0);
  }
}

TEST(BellIcon, EachShapeLandsWhereItsMeasuresPutItAndInOrder) {
  Image img = draw_bell_icon();
  ASSERT_EQ(img.width, 256);
  ASSERT_EQ(img.height, 256);
  ASSERT_EQ(img.rgba.size(), 256u * 256 * 4);
  expect_clear_corners(img);
  struct Probe {
    const char* where;
    int x, y;
    Rgba colour;
  };
  // Colours must match exactly, so the points keep clear of blended edges. Where shapes overlap,
  // the expected colour proves the painting order. At 22,22 the point is right of the tile's left
  // edge (20.48) and is clear because the corner is cut round. The band runs from 0.442 to 0.498
  // of 256, about 113 to 127, so rows 118 and 120 fall inside it.
  const Probe probes[] = {
      {"outside the tile's rounded corner", 22, 22, CLEAR},
      {"outside the tile", 10, 128, CLEAR},
      {"outer tile, left of the panel", 25, 128, CHARCOAL},
      {"outer tile, below the panel", 128, 230, CHARCOAL},
      {"inner panel beside the body", 40, 128, CHARCOAL_DARK},
      {"band between dome and body", 128, 120, CHARCOAL_DARK},
      {"band, off centre", 70, 118, CHARCOAL_DARK},
      {"handle above the dome", 128, 45, ORANGE},
      {"dome over the handle's lower part", 128, 66, WHITE},
      {"dome", 128, 90, WHITE},
      {"body", 128, 150, WHITE},
      {"body on the rim", 50, 175, WHITE},
      {"rim wider than the body", 44, 180, WHITE},
      {"clapper over the rim", 128, 184, ORANGE},
      {"clapper", 128, 205, ORANGE},
      {"panel below the clapper", 128, 215, CHARCOAL_DARK},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.where);
    EXPECT_EQ(img.pixel(p.x, p.y), p.colour);
  }
}

TEST(BellIcon, EdgesAreSmoothAndTheBellIsSymmetric) {
  Image img = draw_bell_icon(256);
  // The tile's left edge at x = 20.48 covers about half of pixel column 20.
  Rgba edge = img.pixel(20, 128);
  // The tile covers 21 - 20.48 = 0.52 of this column, and 0.52 * 255 is about 133; the limits
  // leave room for how the smoothing samples it.
  EXPECT_GT(edge.a, 100);
  EXPECT_LT(edge.a, 160);
  // Partial cover must show in alpha alone: the colour is not darkened along with it.
  EXPECT_EQ((Rgba{edge.r, edge.g, edge.b, 255}), CHARCOAL);
  int partial = 0;
  for (int x = 0; x < 256; ++x) {
    auto a = img.pixel(x, 95).a;  // crosses the tile and the dome's curved sides
    partial += (a > 0 && a < 255) ? 1 : 0;
    for (int y = 0; y < 256; ++y) {
      // Column 0 is paired with 255, 1 with 254 and so on. ASSERT stops at the first mismatch
      // instead of reporting thousands.
      ASSERT_EQ(img.pixel(x, y), img.pixel(255 - x, y)) << "at " << x << "," << y;
    }
  }
  EXPECT_GE(partial, 2);
}

TEST(BellIcon, OtherSizesKeepTheProportions) {
  for (int size : {16, 64, 100, 512}) {
    SCOPED_TRACE(size);
    Image img = draw_bell_icon(size);
    ASSERT_EQ(img.width, size);
    ASSERT_EQ(img.height, size);
    expect_clear_corners(img);
    // At 16 pixels the band runs from 7.07 to 7.97 and holds no whole row, so there is no pure
    // colour to check. At 64 it runs from 28.29 to 31.87, and row 29 is the first whole one.
    if (size >= 64) {
      // The band runs from 0.442 to 0.498 of the size: its first whole row is panel colour.
      int row = static_cast<int>(std::ceil(0.442 * size));
      EXPECT_EQ(img.pixel(size / 2, row), CHARCOAL_DARK);
      EXPECT_EQ(img.pixel(size / 2, static_cast<int>(0.3 * size)), WHITE) << "dome";
    }
  }
}

TEST(PausedIcon, TheBellGreyedWithAnOrangePauseSignInItsCorner) {
  for (int size : {32, 64, 256}) {
    SCOPED_TRACE(size);
    const Image bell = draw_bell_icon(size);
    const Image paused = paused_variant(bell);
    ASSERT_EQ(paused.width, size);
    ASSERT_EQ(paused.height, size);
    expect_clear_corners(paused);
    const double z = size;
    // Turns fractions of the side into a pixel, rounding down: at size 64, 0.7 gives 44, and the
    // bar centres 0.635 and 0.765 give 40 and 48.
    auto at = [&](double fx, double fy) {
      return paused.pixel(static_cast<int>(fx * z), static_cast<int>(fy * z));
    };
    EXPECT_EQ(at(0.7, 0.7), ORANGE) << "between the bars";
    EXPECT_EQ(at(0.7 - 0.065, 0.7), WHITE) << "a bar";
    EXPECT_EQ(at(0.7 + 0.065, 0.7), WHITE) << "the other bar";
    EXPECT_EQ(at(0.7, 0.7 + 0.275), CHARCOAL_DARK) << "the ring around the disc";
    // Outside the sign the bell is the same shape, only grey: its orange handle too.
    const int hx = size / 2, hy = static_cast<int>(0.2 * z);
    // Without orange here in the source picture, the grey checks below would prove nothing about
    // the handle.
    ASSERT_EQ(bell.pixel(hx, hy), ORANGE);
    Rgba handle = paused.pixel(hx, hy);
    // Equal channels mean grey, whatever the shade.
    EXPECT_EQ(handle.r, handle.g);
    EXPECT_EQ(handle.g, handle.b);
    EXPECT_EQ(handle.a, 255);
    Rgba dome = paused.pixel(size / 2, static_cast<int>(0.3 * z));
    EXPECT_EQ(dome.r, dome.b);
    EXPECT_GT(dome.r, handle.r) << "the bell still stands out from its tile";
  }
  // At the tray's own 16 pixels the sign is still orange.
  Image small = paused_variant(draw_bell_icon(16));
  // 0.7 * 16 is 11.2, hence pixel 11. So few pixels blend the disc with its bars, so limits are
  // tested instead of an exact colour.
  Rgba sign = small.pixel(11, 11);
  EXPECT_GT(sign.r, 200);
  EXPECT_LT(sign.b, 150);
  EXPECT_EQ(small.pixel(3, 3).r, small.pixel(3, 3).b) << "the tile is grey";
}

class IconFiles : public Sandbox {};

TEST_F(IconFiles, SaveWritesTheMasterPngAndAnIcoOfSixSizes) {
  auto folder = root / "program" / "assets";
  auto [png, ico] = save_icons(folder);
  EXPECT_EQ(png, folder / "icon.png");
  EXPECT_EQ(ico, folder / "icon.ico");

  // PNG is lossless, so the decoded file must equal a fresh drawing pixel for pixel.
  Image master = decode_png(testing::read_bytes(png));
  EXPECT_EQ(master, draw_bell_icon(256));
  expect_clear_corners(master);
  EXPECT_EQ(master.pixel(128, 120), CHARCOAL_DARK);

  auto entries = read_ico(testing::read_bytes(ico));
  ASSERT_EQ(entries.size(), 6u);
  const int sides[] = {16, 32, 48, 64, 128, 256};
  for (std::size_t k = 0; k < 6; ++k) {
    SCOPED_TRACE(sides[k]);
    EXPECT_EQ(entries[k].width, sides[k]);
    EXPECT_EQ(entries[k].height, sides[k]);
    EXPECT_EQ(entries[k].planes, 1);
    EXPECT_EQ(entries[k].bits, 32);
    // The eight-byte PNG signature: the entries hold whole PNG files, not bitmaps, so decode_png
    // can read them directly.
    ASSERT_EQ(entries[k].data.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    Image img = decode_png(entries[k].data);
    EXPECT_EQ(img.width, sides[k]);
    EXPECT_EQ(img.height, sides[k]);
    expect_clear_corners(img);
    // Scaled, not redrawn or cropped: the middle of the dome stays white-ish and opaque.
    Rgba dome = img.pixel(sides[k] / 2, static_cast<int>(0.35 * sides[k]));
    // Scaling blends neighbouring pixels, so the dome is held to a limit and not to exact white.
    EXPECT_GT(dome.r, 200);
    EXPECT_EQ(dome.a, 255);
  }
  EXPECT_EQ(decode_png(entries[5].data), master) << "the 256 entry is the master itself";
}

TEST_F(IconFiles, EveryRunRewritesIdenticalFiles) {
  auto folder = root / "assets";
  // Planted so that the first run has to replace existing files. The comparisons below are on
  // bytes, not pictures, so a time or folder path written into a file would show.
  testing::write_bytes(folder / "icon.png", "an older picture");
  testing::write_bytes(folder / "icon.ico", "an older icon");
  auto first = save_icons(folder);
  std::string png1 = testing::read_bytes(first.first), ico1 = testing::read_bytes(first.second);
  auto second = save_icons(folder);
  EXPECT_EQ(testing::read_bytes(second.first), png1);
  EXPECT_EQ(testing::read_bytes(second.second), ico1);
  auto elsewhere = save_icons(root / "other");
  EXPECT_EQ(testing::read_bytes(elsewhere.first), png1);
  EXPECT_EQ(testing::read_bytes(elsewhere.second), ico1);
}

TEST_F(IconFiles, WithoutAFolderTheyGoToAssetsInTheProgramFolder) {
  auto assets = project_root() / "assets";
  // Must be read before save_icons, which may create the folder. It decides whether the clean-up
  // takes out the two files or the whole folder.
  bool existed = std::filesystem::exists(assets);
  auto [png, ico] = save_icons();
  EXPECT_EQ(png, assets / "icon.png");
  EXPECT_EQ(ico, assets / "icon.ico");
  EXPECT_EQ(decode_png(testing::read_bytes(png)), draw_bell_icon(256));
  // With an error code, a failed removal does not throw out of the test.
  std::error_code ec;
  if (existed) {
    std::filesystem::remove(png, ec);
    std::filesystem::remove(ico, ec);
  } else {
    std::filesystem::remove_all(assets, ec);
  }
}

TEST_F(IconFiles, AFolderOrFileThatCannotBeWrittenFails) {
  // A path below a plain file cannot be created as a folder.
  testing::write_bytes(root / "plain-file", "x");
  EXPECT_ANY_THROW(save_icons(root / "plain-file" / "assets")) << "folder under a file";

  auto folder = root / "ico-blocked";
  std::filesystem::create_directories(folder / "icon.ico");  // a folder where the file goes
  EXPECT_ANY_THROW(save_icons(folder));
  // This relies on save_icons writing the PNG before the ICO; swapping the two would break it.
  EXPECT_EQ(decode_png(testing::read_bytes(folder / "icon.png")), draw_bell_icon(256))
      << "the PNG written before the failure stays";
}

TEST_F(IconFiles, TrayPictureIsTheResourcePngOrTheBellAt64) {
  EXPECT_EQ(tray_image(), draw_bell_icon(64)) << "no assets/icon.png";

  save_icons(resources / "assets");
  // The saved picture is 256 wide and the fallback 64, so the size alone shows which one was used.
  EXPECT_EQ(tray_image(), draw_bell_icon(256));

  // A grey picture with alpha comes back as RGBA.
  const unsigned char grey_alpha[] = {10, 255, 200, 128, 30, 0, 90, 64};
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int n) {
        // The length is passed because PNG data contains zero bytes, and append keeps earlier
        // pieces if the writer calls more than once.
        static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), n);
      },
      &png, 2, 2, 2, grey_alpha, 4);
  testing::write_bytes(resources / "assets" / "icon.png", png);
  Image img = tray_image();
  ASSERT_EQ(img.width, 2);
  ASSERT_EQ(img.height, 2);
  EXPECT_EQ(img.pixel(1, 0), (Rgba{200, 200, 200, 128}));
  // A fully transparent pixel keeps its grey of 30 rather than being cleared.
  EXPECT_EQ(img.pixel(0, 1), (Rgba{30, 30, 30, 0}));
}

TEST_F(IconFiles, AnUnreadableResourcePngFails) {
  std::string good = encode_png(draw_bell_icon(32));
  // A file that exists but cannot be decoded must throw, not fall back to the drawn bell. The
  // truncated one still begins with the PNG signature, so looking at the start would not be enough
  // to refuse it.
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"text", "this is not a picture"},
      {"truncated PNG", good.substr(0, good.size() / 2)},
  };
  auto path = resources / "assets" / "icon.png";
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    testing::write_bytes(path, bytes);
    EXPECT_THROW(tray_image(), std::runtime_error);
  }
  // The file has to go first, since a folder cannot be created under a name a file holds.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path);
  EXPECT_ANY_THROW(tray_image()) << "a folder named icon.png";
}

}  // namespace
}  // namespace veltano
