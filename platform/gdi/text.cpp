// DrawTextA with the font a fresh device context draws with: a 16-pixel bold sans face (ascent
// 13, descent 3), black on an opaque white cell, no anti-aliasing. The face is found through
// fontconfig and rasterised in monochrome by FreeType; single-byte text is read as Latin-1.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/gdi_internal.h"

namespace capwin_gdi {
namespace {

// A text line is kCellHeight rows tall and its baseline lies kAscent rows below its top, which
// leaves 3 rows for descenders.
constexpr int kCellHeight = 16;
constexpr int kAscent = 13;
constexpr int kFallbackAdvance = 7;

struct Glyph {
  // left and top are offsets from the pen position on the baseline, with top counted upwards. The
  // defaults make a blank glyph that still moves the pen.
  int left = 0, top = 0, width = 0, rows = 0, advance = kFallbackAdvance;
  std::vector<uint8_t> ink;  // width x rows, 1 where the glyph is drawn
};

// A glyph cache indexed by byte value. ready[c] means that loading was attempted, not that it
// succeeded.
struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  Glyph glyphs[256];
  bool ready[256] = {};
};

// Returns an empty path when no candidate yields a file; *index is written only along with a path
// and picks the face within a font file that holds several.
std::string find_font_file(int *index) {
  std::string path;
  // A configuration of our own, destroyed once the file is known: nothing of fontconfig stays.
  FcConfig *config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return path;
  // The face Wine draws the System font with first, then whatever sans face is installed.
  for (const char *name : {"Liberation Sans:bold", "sans-serif:bold"}) {
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>(name));
    if (pattern == nullptr) continue;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern *match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) continue;
    FcChar8 *file = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
      // The string belongs to match, so it is copied before the pattern is destroyed.
      path = reinterpret_cast<const char *>(file);
      if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    }
    FcPatternDestroy(match);
    if (!path.empty()) break;
  }
  FcConfigDestroy(config);
  return path;
}

Font &font() {
  // Runs once, on first use. A failure leaves face null for the rest of the process, and later
  // calls do not search again.
  static Font f = [] {
    Font t;
    int index = 0;
    std::string path = find_font_file(&index);
    if (path.empty() || FT_Init_FreeType(&t.library) != 0) return t;
    if (FT_New_Face(t.library, path.c_str(), index, &t.face) != 0) {
      t.face = nullptr;
      return t;
    }
    // Scale the face so that its ascent and descent together fill the 16-pixel cell.
    long span = t.face->ascender - t.face->descender;
    if (span <= 0) span = t.face->units_per_EM;
    // In 26.6 fixed point: with 2048 units per em and a span of 2288, 16 * 64 * 2048 / 2288 gives
    // 916, an em of about 14.3 pixels. At 72 dpi one point is one pixel.
    FT_F26Dot6 height = static_cast<FT_F26Dot6>(kCellHeight * 64L * t.face->units_per_EM / span);
    FT_Set_Char_Size(t.face, 0, height, 72, 72);
    return t;
  }();
  return f;
}

const Glyph &glyph(unsigned char c) {
  Font &f = font();
  if (f.ready[c]) return f.glyphs[c];
  Glyph &g = f.glyphs[c];
  // Set before loading, so a glyph that fails to load stays blank with the fallback advance and is
  // not tried again.
  f.ready[c] = true;
  if (f.face == nullptr) return g;
  if (FT_Load_Char(f.face, c, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME) != 0) return g;
  FT_GlyphSlot slot = f.face->glyph;
  // Rounds 26.6 units to whole pixels: 480 (7.5 pixels) becomes 512 >> 6 = 8.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(slot->bitmap.width);
  g.rows = static_cast<int>(slot->bitmap.rows);
  // The ink is copied out because the face has a single glyph slot, which the next load
  // overwrites.
  g.ink.assign(static_cast<size_t>(g.width) * g.rows, 0);
  for (int y = 0; y < g.rows; ++y) {
    const unsigned char *row = slot->bitmap.buffer + y * slot->bitmap.pitch;
    for (int x = 0; x < g.width; ++x) {
      // Monochrome rows pack eight pixels to a byte, leftmost in the high bit: x = 10 tests 0x20
      // in byte 1.
      bool on = slot->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? (row[x / 8] & (0x80 >> (x % 8))) != 0 : row[x] >= 128;
      g.ink[static_cast<size_t>(y) * g.width + x] = on ? 1 : 0;
    }
  }
  return g;
}

int line_width(const std::string &line) {
  int w = 0;
  // The unsigned type keeps bytes above 127 from becoming negative indexes into the cache.
  for (unsigned char c : line) w += glyph(c).advance;
  return w;
}

struct Line {
  std::string text;
  int underline = -1;  // index in text of the letter a single "&" marked, or -1
};

// Splits the text into lines and takes out the "&" prefixes ("&&" stands for one "&").
std::vector<Line> lines_of(const char *text, int count, UINT format) {
  // Starting with one line keeps lines.back() valid and makes empty text count as one empty line.
  std::vector<Line> lines(1);
  for (int i = 0; i < count; ++i) {
    char c = text[i];
    // "A&&B&C" becomes "A&BC" with underline 3. A later single "&" on the same line replaces an
    // earlier mark, and one at the very end of the text is dropped.
    if ((format & DT_NOPREFIX) == 0 && c == '&') {
      if (i + 1 < count && text[i + 1] == '&') {
        lines.back().text += '&';
        ++i;
      } else if (i + 1 < count) {
        lines.back().underline = static_cast<int>(lines.back().text.size());
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      // With DT_SINGLELINE the break characters vanish without a space: "a\r\nb" becomes "ab".
      if ((format & DT_SINGLELINE) != 0) continue;
      if (c == '\r' && i + 1 < count && text[i + 1] == '\n') ++i;
      lines.emplace_back();
      continue;
    }
    lines.back().text += c;
  }
  return lines;
}

}  // namespace
}  // namespace capwin_gdi

using namespace capwin_gdi;

// Holds the GDI lock throughout, which also guards the glyph cache. Text is split first, then
// either measured or drawn line by line.
int WINAPI DrawTextA(HDC hdc, LPCSTR text, int count, LPRECT rect, UINT format) {
  std::lock_guard<std::recursive_mutex> guard(gdi_lock());
  DcState *dc = find_dc(hdc);
  if (dc == nullptr || text == nullptr || rect == nullptr) return 0;
  if (count < 0) count = static_cast<int>(std::strlen(text));
  std::vector<Line> lines = lines_of(text, count, format);
  int total = kCellHeight * static_cast<int>(lines.size());
  bool single = (format & DT_SINGLELINE) != 0;
  int top = rect->top;
  // Vertical alignment applies to single-line text only. In a rectangle from 0 to 40, DT_VCENTER
  // puts the top at 12 and the result is 28, the distance from the rectangle's top to the text's
  // bottom.
  if (single && (format & DT_BOTTOM) != 0) top = rect->bottom - kCellHeight;
  else if (single && (format & DT_VCENTER) != 0) top = rect->top + (rect->bottom - rect->top - kCellHeight) / 2;
  int result = single && (format & (DT_BOTTOM | DT_VCENTER)) != 0 ? top + kCellHeight - rect->top : total;

  // Measuring keeps the rectangle's left and top, resizes the other two sides and draws nothing.
  if ((format & DT_CALCRECT) != 0) {
    int widest = 0;
    for (const auto &line : lines) widest = std::max(widest, line_width(line.text));
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }

  Surface &s = *dc->target;
  // The surface bounds apply even with DT_NOCLIP, since the pixel writes below index s.px without
  // another check.
  int clip_left = 0, clip_top = 0, clip_right = s.width, clip_bottom = s.height;
  if ((format & DT_NOCLIP) == 0) {
    clip_left = std::max(clip_left, static_cast<int>(rect->left));
    clip_top = std::max(clip_top, static_cast<int>(rect->top));
    clip_right = std::min(clip_right, static_cast<int>(rect->right));
    clip_bottom = std::min(clip_bottom, static_cast<int>(rect->bottom));
  }
  uint32_t ink = reduce(s.bpp, rgb_of(dc->text_color));
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string &line = lines[n].text;
    int width = line_width(line);
    int y0 = top + kCellHeight * static_cast<int>(n);
    int x0 = rect->left;
    // DT_RIGHT wins over DT_CENTER. A line wider than the rectangle can start left of it, and
    // clipping then trims it.
    if ((format & DT_RIGHT) != 0) x0 = rect->right - width;
    else if ((format & DT_CENTER) != 0) x0 = rect->left + (rect->right - rect->left - width) / 2;
    // The background covers the line's own width, not the whole rectangle, and goes down before
    // any glyph so that it cannot erase ink.
    if (dc->bk_mode == OPAQUE)
      fill(s, std::max(x0, clip_left), std::max(y0, clip_top), std::min(x0 + width, clip_right),
           std::min(y0 + kCellHeight, clip_bottom), rgb_of(dc->bk_color));
    int pen = x0;
    for (size_t k = 0; k < line.size(); ++k) {
      const Glyph &g = glyph(static_cast<unsigned char>(line[k]));
      // The underline is at row 14 of the cell, one blank row below letters that stand on the
      // baseline.
      int py = y0 + kAscent + 1;
      if (static_cast<int>(k) == lines[n].underline && py >= clip_top && py < clip_bottom)
        for (int px = std::max(pen, clip_left); px < std::min(pen + g.advance, clip_right); ++px)
          s.px[static_cast<size_t>(py) * s.width + px] = ink;
      for (int y = 0; y < g.rows; ++y) {
        // top counts up from the baseline while surface rows count down: a glyph with top 10
        // starts at row 3 of the cell.
        int py = y0 + kAscent - g.top + y;
        if (py < clip_top || py >= clip_bottom) continue;
        for (int x = 0; x < g.width; ++x) {
          int px = pen + g.left + x;
          if (px < clip_left || px >= clip_right || !g.ink[static_cast<size_t>(y) * g.width + x]) continue;
          s.px[static_cast<size_t>(py) * s.width + px] = ink;
        }
      }
      // Uses the same advances that line_width adds up, so the pen ends exactly at x0 + width.
      pen += g.advance;
    }
  }
  return result;
}
