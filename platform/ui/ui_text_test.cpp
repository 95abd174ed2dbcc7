// Styled text: attributed strings under edits (read back with uiAttributedStringForEachAttribute),
// text layouts measured and drawn into cairo image surfaces, and fonts through a real font button.
#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/draw.h>
#include <panel-platform/ui/testing/ui_testing.h>
#include <panel-platform/ui/ui.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using platform::ui::testing::GLibMessages;

// ---- Attributed strings ------------------------------------------------------------------

// One attribute as "type=value[start,end)".
std::string describe(const uiAttribute* a, size_t start, size_t end) {
  std::ostringstream out;
  // Streams write whole doubles without a decimal point and enum values as numbers, so a bold
  // attribute over bytes 0 to 5 reads "weight=700[0,5)" and opaque red reads "color=1,0,0,1". The
  // expected strings in the tests depend on this exact form.
  double r = 0, g = 0, b = 0, alpha = 0;
  // The type is asked first because each getter gives a real value only for its own kind. For
  // another kind it returns a default, which would look like a genuine value in the text.
  switch (uiAttributeGetType(a)) {
    case uiAttributeTypeFamily:
      out << "family=" << uiAttributeFamily(a);
      break;
    case uiAttributeTypeSize:
      out << "size=" << uiAttributeSize(a);
      break;
    case uiAttributeTypeWeight:
      out << "weight=" << uiAttributeWeight(a);
      break;
    case uiAttributeTypeItalic:
      out << "italic=" << uiAttributeItalic(a);
      break;
    case uiAttributeTypeStretch:
      out << "stretch=" << uiAttributeStretch(a);
      break;
    case uiAttributeTypeColor:
      uiAttributeColor(a, &r, &g, &b, &alpha);
      out << "color=" << r << "," << g << "," << b << "," << alpha;
      break;
    case uiAttributeTypeBackground:
      uiAttributeColor(a, &r, &g, &b, &alpha);
      out << "background=" << r << "," << g << "," << b << "," << alpha;
      break;
    case uiAttributeTypeUnderline:
      out << "underline=" << uiAttributeUnderline(a);
      break;
    default:
      // An unknown kind prints its number, so an unexpected attribute shows up in a failed
      // comparison instead of vanishing.
      out << "type" << uiAttributeGetType(a);
      break;
  }
  out << "[" << start << "," << end << ")";
  return out.str();
}

// Every attribute of s in the order ForEachAttribute gives them, separated by spaces.
std::string attributes(const uiAttributedString* s) {
  std::string all;
  // The callback captures nothing, so it can be passed to the C function as a plain pointer. The
  // string being built reaches it through the data argument, which is &all.
  uiAttributedStringForEachAttribute(
      s,
      [](const uiAttributedString*, const uiAttribute* a, size_t start, size_t end,
         void* data) -> uiForEach {
        auto* text = static_cast<std::string*>(data);
        // The space goes before each entry except the first, so the result has no trailing space
        // and a string without attributes gives "".
        if (!text->empty()) *text += " ";
        *text += describe(a, start, end);
        return uiForEachContinue;
      },
      &all);
  return all;
}

using Edit = std::function<void(uiAttributedString*)>;

// Takes a function that makes the attribute, not the attribute itself, because
// uiAttributedStringSetAttribute takes over what it is given. An Edit can be copied and run more
// than once, and each run must hand over a new attribute. The range is passed on unchecked, so
// cases can try reversed, empty or overlong ones.
Edit set(std::function<uiAttribute*()> make, size_t start, size_t end) {
  return [=](uiAttributedString* s) { uiAttributedStringSetAttribute(s, make(), start, end); };
}
uiAttribute* bold() {
  return uiNewWeightAttribute(uiTextWeightBold);
}
uiAttribute* normal() {
  return uiNewWeightAttribute(uiTextWeightNormal);
}
uiAttribute* red() {
  return uiNewColorAttribute(1, 0, 0, 1);
}
// The lambda keeps only the pointer, not the characters, so text must outlive the Edit. The string
// literals used in the cases do.
Edit insert(const char* text, size_t at) {
  return [=](uiAttributedString* s) { uiAttributedStringInsertAtUnattributed(s, text, at); };
}
Edit append(const char* text) {
  return [=](uiAttributedString* s) { uiAttributedStringAppendUnattributed(s, text); };
}
// Offsets are bytes and end is exclusive: erase(2, 4) on "abcdef" leaves "abef".
Edit erase(size_t start, size_t end) {
  return [=](uiAttributedString* s) { uiAttributedStringDelete(s, start, end); };
}

// One row of the edit table. The edits run in order on the same string, so the offsets of a later
// edit refer to the text as the earlier ones left it, not to initial.
struct EditCase {
  const char* name;
  const char* initial;
  std::vector<Edit> edits;
  std::string text;        // afterwards
  std::string attributes;  // afterwards, as attributes() gives them
};

// "aé€b": a at 0, é at 1..2, € at 3..5, b at 6; 7 bytes.
constexpr const char* kMixed =
    "a\xC3\xA9\xE2\x82\xAC"
    "b";

// The last row shows how ranges travel. In "The quick brown fox" bold is [4,9) and red [10,15).
// Inserting the five bytes "very " at 4 moves them to [9,14) and [15,20), deleting [0,4) moves
// them back to [5,10) and [11,16), and the appended "!" lies outside both.
TEST(AttributedString, EditsMoveAndCutAttributesWithTheirText) {
  // Offsets that fall inside a UTF-8 character are rounded to its edges. In kMixed, setting [2,4)
  // starts inside é and ends inside €, so the start goes back to 1 and the end forward to 6. An
  // insert at 2 goes back to 1. Deleting [4,5) touches only the middle of €, yet removes all of
  // bytes 3 to 5.
  const std::vector<EditCase> cases = {
      {"set on a range", "hello world", {set(bold, 0, 5)}, "hello world", "weight=700[0,5)"},
      {"an end past the text is clamped", "abc", {set(bold, 1, 100)}, "abc", "weight=700[1,3)"},
      {"a range past the text sets nothing", "abc", {set(bold, 10, 20)}, "abc", ""},
      {"start after end sets nothing", "abc", {set(bold, 2, 1)}, "abc", ""},
      {"an empty range sets nothing", "abc", {set(bold, 1, 1)}, "abc", ""},
      {"setting cuts the range out of attributes of its type",
       "0123456789",
       {set(bold, 0, 10), set(normal, 3, 5)},
       "0123456789",
       "weight=700[0,3) weight=400[3,5) weight=700[5,10)"},
      {"setting over a whole attribute of its type replaces it",
       "0123456789",
       {set(bold, 3, 5), set(normal, 2, 6)},
       "0123456789",
       "weight=400[2,6)"},
      {"attributes of other types overlap",
       "0123456789",
       {set(bold, 0, 5), set(red, 3, 8)},
       "0123456789",
       "weight=700[0,5) color=1,0,0,1[3,8)"},
      {"equal attributes that touch are one",
       "0123456789",
       {set(bold, 0, 3), set(bold, 3, 6)},
       "0123456789",
       "weight=700[0,6)"},
      {"listed in the order of their start",
       "0123456789",
       {set(red, 5, 8), set(bold, 0, 3), set(normal, 4, 9)},
       "0123456789",
       "weight=700[0,3) weight=400[4,9) color=1,0,0,1[5,8)"},
      {"insert before a range moves it",
       "world",
       {set(bold, 0, 5), insert("hello ", 0)},
       "hello world",
       "weight=700[6,11)"},
      {"insert inside a range splits it around the new text",
       "abcdef",
       {set(bold, 1, 5), insert("XY", 3)},
       "abcXYdef",
       "weight=700[1,3) weight=700[5,7)"},
      {"insert at a range's start moves it",
       "abcdef",
       {set(bold, 1, 5), insert("XY", 1)},
       "aXYbcdef",
       "weight=700[3,7)"},
      {"insert at a range's end leaves it",
       "abcdef",
       {set(bold, 1, 5), insert("XY", 5)},
       "abcdeXYf",
       "weight=700[1,5)"},
      {"insert past the end appends", "abc", {insert("!", 99)}, "abc!", ""},
      {"append leaves the attributes",
       "abc",
       {set(bold, 0, 3), append("def")},
       "abcdef",
       "weight=700[0,3)"},
      {"insert of nothing changes nothing",
       "abc",
       {set(bold, 0, 3), insert("", 1)},
       "abc",
       "weight=700[0,3)"},
      {"delete before a range moves it",
       "abcdef",
       {set(bold, 3, 5), erase(0, 2)},
       "cdef",
       "weight=700[1,3)"},
      {"delete inside a range shrinks it",
       "abcdef",
       {set(bold, 1, 5), erase(2, 4)},
       "abef",
       "weight=700[1,3)"},
      {"delete over a whole range removes it", "abcdef", {set(bold, 2, 4), erase(1, 5)}, "af", ""},
      {"delete over a range's start cuts it",
       "abcdef",
       {set(bold, 2, 5), erase(1, 3)},
       "adef",
       "weight=700[1,3)"},
      {"delete over a range's end cuts it",
       "abcdef",
       {set(bold, 1, 4), erase(3, 6)},
       "abc",
       "weight=700[1,3)"},
      {"delete joins equal attributes it brings together",
       "abcdef",
       {set(bold, 0, 2), set(bold, 4, 6), erase(2, 4)},
       "abef",
       "weight=700[0,4)"},
      {"delete past the end is clamped", "abcdef", {erase(4, 100)}, "abcd", ""},
      {"delete with start after end deletes nothing", "abcdef", {erase(4, 2)}, "abcdef", ""},
      {"delete of an empty range deletes nothing", "abcdef", {erase(3, 3)}, "abcdef", ""},
      {"set inside characters covers them whole",
       kMixed,
       {set(bold, 2, 4)},
       kMixed,
       "weight=700[1,6)"},
      {"insert inside a character goes before it",
       kMixed,
       {insert("X", 2)},
       "aX\xC3\xA9\xE2\x82\xAC"
       "b",
       ""},
      {"insert inside the last character goes before it",
       kMixed,
       {insert("X", 5)},
       "a\xC3\xA9X\xE2\x82\xAC"
       "b",
       ""},
      {"delete inside characters deletes them whole", kMixed, {erase(2, 4)}, "ab", ""},
      {"delete of a character's inside deletes it",
       kMixed,
       {erase(4, 5)},
       "a\xC3\xA9"
       "b",
       ""},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b",
       {},
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"inserted invalid UTF-8 becomes U+FFFD",
       "ab",
       {insert("\xC3", 1)},
       "a\xEF\xBF\xBD"
       "b",
       ""},
      {"attributes survive a sequence of edits",
       "The quick brown fox",
       {set(bold, 4, 9), set(red, 10, 15), insert("very ", 4), erase(0, 4), append("!")},
       "very quick brown fox!",
       "weight=700[5,10) color=1,0,0,1[11,16)"},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    uiAttributedString* s = uiNewAttributedString(c.initial);
    // A null string ends the whole test here, since the calls below would have nothing to work on.
    // The EXPECT checks let the remaining rows run after a mismatch.
    ASSERT_NE(s, nullptr);
    // A row without edits checks only what the constructor did with the text, as the invalid UTF-8
    // row does.
    for (const Edit& edit : c.edits) edit(s);
    EXPECT_EQ(uiAttributedStringString(s), c.text);
    // The length is in bytes, not characters: 7 for kMixed, which has four characters.
    EXPECT_EQ(uiAttributedStringLen(s), c.text.size());
    // Compares the whole list at once, so a leftover, missing, unmerged or misordered attribute
    // fails the row.
    EXPECT_EQ(attributes(s), c.attributes);
    uiFreeAttributedString(s);
  }
}

TEST(AttributedString, NullTextsAndStringsAreRefused) {
  // Must exist before the first call, because the null text given to the constructor is itself one
  // of the refusals counted at the end.
  GLibMessages logged;
  uiAttributedString* s = uiNewAttributedString(nullptr);
  // A null text is reported, but the result is still a usable empty string, which the next lines
  // go on to edit.
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(uiAttributedStringString(s), "");
  EXPECT_EQ(uiAttributedStringLen(s), 0u);
  uiAttributedStringAppendUnattributed(s, "abc");
  uiAttributedStringSetAttribute(s, bold(), 0, 2);
  uiAttributedStringAppendUnattributed(s, nullptr);
  uiAttributedStringInsertAtUnattributed(s, nullptr, 1);
  // The range is valid, so only the missing attribute can be the reason for refusal. It covers the
  // existing bold [0,2), which the check below expects to find uncut.
  uiAttributedStringSetAttribute(s, nullptr, 0, 3);
  EXPECT_STREQ(uiAttributedStringString(s), "abc");
  EXPECT_EQ(attributes(s), "weight=700[0,2)");
  uiAttributedStringForEachAttribute(s, nullptr, nullptr);
  uiFreeAttributedString(s);

  // A null string: nothing happens, and an attribute given to it is still taken (and freed).
  uiAttributedStringSetAttribute(nullptr, bold(), 0, 1);
  uiAttributedStringAppendUnattributed(nullptr, "x");
  uiAttributedStringDelete(nullptr, 0, 1);
  // The getters on a null string also count as misuse, though they return 0 and an empty text
  // instead of NULL, so that a caller can use the result directly.
  EXPECT_EQ(uiAttributedStringLen(nullptr), 0u);
  EXPECT_STREQ(uiAttributedStringString(nullptr), "");
  uiFreeAttributedString(nullptr);
  // Each refusal was reported; freeing nothing is not a misuse.
  EXPECT_EQ(logged.takeMisuses().size(), 10u);
}

TEST(AttributedString, ForEachStopsWhenAsked) {
  uiAttributedString* s = uiNewAttributedString("0123456789");
  // The attributes are set out of order, at 6, 0 and 3, so the visit shows both the sorting and
  // the stop: it sees 0, then 3, and must not reach 6.
  uiAttributedStringSetAttribute(s, red(), 6, 8);
  uiAttributedStringSetAttribute(s, bold(), 0, 2);
  uiAttributedStringSetAttribute(s, uiNewUnderlineAttribute(uiUnderlineSingle), 3, 4);
  std::vector<size_t> starts;
  uiAttributedStringForEachAttribute(
      s,
      [](const uiAttributedString*, const uiAttribute*, size_t start, size_t,
         void* data) -> uiForEach {
        auto* seen = static_cast<std::vector<size_t>*>(data);
        seen->push_back(start);
        // The size is tested after the push, so the second attribute is recorded and then ends the
        // visit.
        return seen->size() == 2 ? uiForEachStop : uiForEachContinue;
      },
      &starts);
  EXPECT_EQ(starts, (std::vector<size_t>{0, 3}));
  uiFreeAttributedString(s);
}

TEST(Attribute, EachKindKeepsItsValue) {
  struct Case {
    uiAttribute* attribute;
    std::string described;
  };
  // These attributes are never given to a string, so the test keeps ownership and frees them
  // itself. The order of rows matters: the checks after the loop pick the family, size and weight
  // by index 0, 1 and 2.
  const std::vector<Case> cases = {
      {uiNewFamilyAttribute("DejaVu Serif"), "family=DejaVu Serif[0,1)"},
      {uiNewSizeAttribute(13.5), "size=13.5[0,1)"},
      {uiNewWeightAttribute(uiTextWeightSemiBold), "weight=600[0,1)"},
      {uiNewItalicAttribute(uiTextItalicOblique), "italic=1[0,1)"},
      {uiNewStretchAttribute(uiTextStretchCondensed), "stretch=2[0,1)"},
      {uiNewColorAttribute(0.25, 0.5, 0.75, 0.5), "color=0.25,0.5,0.75,0.5[0,1)"},
      {uiNewBackgroundAttribute(1, 1, 0, 1), "background=1,1,0,1[0,1)"},
      {uiNewUnderlineAttribute(uiUnderlineDouble), "underline=2[0,1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.described);
    ASSERT_NE(c.attribute, nullptr);
    // The range 0 to 1 is only there to complete the text describe() builds; no string is
    // involved.
    EXPECT_EQ(describe(c.attribute, 0, 1), c.described);
  }
  // Asked for a value of another type: a default, not another field's value.
  EXPECT_EQ(uiAttributeWeight(cases[1].attribute), uiTextWeightNormal);
  EXPECT_EQ(uiAttributeFamily(cases[2].attribute), nullptr);
  // Starts at a value the getter would not give, so finding 0 proves that it was written. The
  // three null pointers show that a caller may ask for one channel only.
  double r = 9;
  uiAttributeColor(cases[0].attribute, &r, nullptr, nullptr, nullptr);
  EXPECT_EQ(r, 0);
  // Without a name there is no attribute to make, so nothing has to be freed for this call.
  EXPECT_EQ(uiNewFamilyAttribute(nullptr), nullptr);
  for (const Case& c : cases) uiFreeAttribute(c.attribute);
}

TEST(Attribute, TheFamilyIsCopied) {
  std::string family = "DejaVu Sans Mono";
  uiAttribute* a = uiNewFamilyAttribute(family.c_str());
  // Overwrites the caller's characters with the same number of x's. An attribute that had kept the
  // pointer instead of a copy would no longer read "DejaVu Sans Mono".
  family.assign(family.size(), 'x');
  EXPECT_STREQ(uiAttributeFamily(a), "DejaVu Sans Mono");
  uiFreeAttribute(a);
}

// ---- Text layouts -------------------------------------------------------------------------

struct Font {
  // The default font for layout(), held as a std::string so that tests can change single fields.
  // It has no stretch: layout() always passes uiTextStretchNormal.
  std::string family = "DejaVu Sans";
  // In points, not pixels: 12 points are 16 pixels at 96 dots an inch.
  double size = 12;
  uiTextWeight weight = uiTextWeightNormal;
  uiTextItalic italic = uiTextItalicNormal;
};

// Lets Layout free itself at the end of a scope or an expression. unique_ptr does not call the
// deleter for NULL, so a refused layout held in a Layout adds no call.
struct LayoutDeleter {
  void operator()(uiDrawTextLayout* tl) const { uiDrawFreeTextLayout(tl); }
};
using Layout = std::unique_ptr<uiDrawTextLayout, LayoutDeleter>;

// A layout of text with the attributes `style` sets; the string and the font record are gone
// when it returns, so the layout must hold copies.
Layout layout(const char* text, const std::function<void(uiAttributedString*)>& style,
              const Font& font = {}, double width = -1,
              uiDrawTextAlign align = uiDrawTextAlignLeft) {
  uiAttributedString* s = uiNewAttributedString(text);
  // kPlain is an empty std::function, and calling an empty one throws, so it is tested first.
  if (style) style(s);
  // The descriptor gets a copy from GLib's allocator, which is released below with g_free before
  // the layout is used.
  char* family = g_strdup(font.family.c_str());
  uiFontDescriptor desc{family, font.size, font.weight, font.italic, uiTextStretchNormal};
  uiDrawTextLayoutParams params{s, &desc, width, align};
  // The string, the descriptor and the family must all still be alive at this call; they are
  // released only after it. A width of -1, the default, means no wrapping.
  Layout tl(uiDrawNewTextLayout(&params));
  uiFreeAttributedString(s);
  g_free(family);
  return tl;
}

struct Extents {
  double width = 0;
  double height = 0;
};

// Both values start at 0 and are filled in pixels. The layout is only borrowed, so a temporary one
// may be passed: it lives until the end of the caller's full expression.
Extents extents(const Layout& tl) {
  Extents e;
  uiDrawTextLayoutExtents(tl.get(), &e.width, &e.height);
  return e;
}

// An image of a layout drawn at (x, y) on white.
class Image {
 public:
  // All drawing happens here, and the finished pixels do not depend on the layout afterwards.
  // Callers can therefore pass a temporary Layout and read the image later.
  Image(const Layout& tl, int width = 400, int height = 100, double x = 0, double y = 0)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)) {
    cairo_t* cr = cairo_create(surface_);
    // A new image surface starts zeroed, which is black in this format. Without the white fill,
    // black text could not be told from the background.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    // What a Draw handler leaves: a source of its own, which the text must not take.
    cairo_set_source_rgb(cr, 0, 1, 0);
    uiDrawContext context{cr};
    uiDrawText(&context, tl.get(), x, y);
    cairo_destroy(cr);
    // cairo requires a flush before the pixel memory is read directly, as rgb() does.
    cairo_surface_flush(surface_);
  }
  ~Image() { cairo_surface_destroy(surface_); }
  // A copy would hold the same surface pointer, and both destructors would then release one
  // reference.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  int width() const { return cairo_image_surface_get_width(surface_); }
  int height() const { return cairo_image_surface_get_height(surface_); }
  // The pixel's red, green and blue.
  void rgb(int x, int y, int& r, int& g, int& b) const {
    // Rows are found by the stride, not by width times four, because cairo may pad them. x and y
    // are not checked, so callers must stay inside the image.
    const unsigned char* row =
        cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
    // In RGB24 a pixel is a 32-bit value in the machine's own byte order, with red in bits 16 to
    // 23, green in 8 to 15, blue in 0 to 7 and the top byte unused. Pure red gives 255, 0, 0.
    // Shifting the value, not picking bytes, works with either byte order.
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    r = static_cast<int>((p >> 16) & 0xFF);
    g = static_cast<int>((p >> 8) & 0xFF);
    b = static_cast<int>(p & 0xFF);
  }
  // How many pixels of [x0, x1) x [y0, y1) pass `is`.
  int count(const std::function<bool(int, int, int)>& is, int x0 = 0, int y0 = 0, int x1 = -1,
            int y1 = -1) const {
    // A negative end means the image's edge, so count(is, middle) covers everything from column
    // middle rightwards. Other bounds are used as given, without clipping.
    if (x1 < 0) x1 = width();
    if (y1 < 0) y1 = height();
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        int r, g, b;
        rgb(x, y, r, g, b);
        if (is(r, g, b)) ++n;
      }
    }
    return n;
  }
  // The leftmost column with a pixel that is not white, or -1.
  int firstInkColumn() const {
    // Each step counts a strip one column wide over the full height, so the first hit is the
    // leftmost ink in any row.
    for (int x = 0; x < width(); ++x) {
      if (count(notWhite, x, 0, x + 1) > 0) return x;
    }
    return -1;
  }
  bool operator==(const Image& o) const {
    // Sizes are compared first, because o.rgb() with this image's coordinates would otherwise read
    // outside a smaller image.
    if (width() != o.width() || height() != o.height()) return false;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) {
        int r1, g1, b1, r2, g2, b2;
        rgb(x, y, r1, g1, b1);
        o.rgb(x, y, r2, g2, b2);
        if (r1 != r2 || g1 != g2 || b1 != b2) return false;
      }
    }
    return true;
  }

  // The colour tests leave gaps for the blended pixels at the edges of letters. A faint grey of
  // 230 counts as white, and a half-red 255, 128, 128 is not white but not reddish either.
  static bool notWhite(int r, int g, int b) { return r < 200 || g < 200 || b < 200; }
  static bool reddish(int r, int g, int b) { return r > 150 && g < 90 && b < 90; }
  static bool bluish(int r, int g, int b) { return b > 150 && r < 90 && g < 90; }
  static bool greenish(int r, int g, int b) { return g > 150 && r < 90 && b < 90; }
  static bool dark(int r, int g, int b) { return r < 90 && g < 90 && b < 90; }
  static bool yellow(int r, int g, int b) { return r > 230 && g > 230 && b < 30; }

 private:
  cairo_surface_t* surface_;
};

// Means no attributes at all: layout() sees the empty function and skips the styling step.
const std::function<void(uiAttributedString*)> kPlain;

TEST(TextLayout, MeasuresItsText) {
  const Extents plain = extents(layout("Hello, world", kPlain));
  EXPECT_GT(plain.width, 0);
  EXPECT_GT(plain.height, 0);
  // Twelve points at 96 dots an inch are 16 pixels; a line is a little taller than that.
  EXPECT_GT(plain.height, 14);
  EXPECT_LT(plain.height, 30);
  const Extents empty = extents(layout("", kPlain));
  // Only the width of an empty text is checked; its height is left open.
  EXPECT_EQ(empty.width, 0);
}

TEST(TextLayout, WeightAndFontChangeTheSize) {
  const char* text = "Hello, wide world";
  const double normal = extents(layout(text, kPlain)).width;
  const double boldAttribute =
      extents(layout(text, [](uiAttributedString* s) {
        uiAttributedStringSetAttribute(s, bold(), 0, uiAttributedStringLen(s));
      })).width;
  // Bold can come from an attribute over the whole text or from the default font. Both must lead
  // to the same glyphs, so the two widths have to be equal, not just both larger than normal.
  Font boldFont;
  boldFont.weight = uiTextWeightBold;
  const double boldDefault = extents(layout(text, kPlain, boldFont)).width;
  EXPECT_GT(boldAttribute, normal);
  EXPECT_GT(boldDefault, normal);
  EXPECT_DOUBLE_EQ(boldAttribute, boldDefault);

  // Bold on part of the text: wider than none, narrower than all.
  const double boldPart = extents(layout(text, [](uiAttributedString* s) {
                            uiAttributedStringSetAttribute(s, bold(), 0, 5);
                          })).width;
  EXPECT_GT(boldPart, normal);
  EXPECT_LT(boldPart, boldAttribute);

  // Size in points, as an attribute and as the default font.
  const Extents big = extents(layout(text, [](uiAttributedString* s) {
    uiAttributedStringSetAttribute(s, uiNewSizeAttribute(24), 0, uiAttributedStringLen(s));
  }));
  Font bigFont;
  bigFont.size = 24;
  const Extents bigDefault = extents(layout(text, kPlain, bigFont));
  // Twice the point size should give about twice the line height. The factor of 1.7 leaves room
  // for rounding in the font's metrics.
  EXPECT_GT(big.height, extents(layout(text, kPlain)).height * 1.7);
  EXPECT_DOUBLE_EQ(big.height, bigDefault.height);
  EXPECT_DOUBLE_EQ(big.width, bigDefault.width);

  // Family: narrow letters take a monospaced font's full cell.
  const char* narrow = "iiiiiiiiiiiiiiii";
  const double sans = extents(layout(narrow, kPlain)).width;
  const double mono = extents(layout(narrow, [](uiAttributedString* s) {
                        uiAttributedStringSetAttribute(s, uiNewFamilyAttribute("DejaVu Sans Mono"),
                                                       0, uiAttributedStringLen(s));
                      })).width;
  EXPECT_GT(mono, sans * 1.5);
}

TEST(TextLayout, AWidthWrapsIntoMoreLines) {
  const char* text = "one two three four five six seven eight nine ten";
  const Extents oneLine = extents(layout(text, kPlain));
  const Extents wrapped = extents(layout(text, kPlain, {}, 100));
  // More than three times the height of one line in the same font means at least four lines.
  EXPECT_GT(wrapped.height, oneLine.height * 3);
  // Holds because every single word is narrower than 100 pixels; wrapping here happens between
  // words.
  EXPECT_LE(wrapped.width, 100);
  // A width wider than the text wraps nothing.
  const Extents wide = extents(layout(text, kPlain, {}, oneLine.width + 50));
  EXPECT_DOUBLE_EQ(wide.height, oneLine.height);
  // Hostile widths do not wrap into nonsense: not a number is no wrapping.
  const Extents nan = extents(layout(text, kPlain, {}, std::nan("")));
  EXPECT_DOUBLE_EQ(nan.height, oneLine.height);
}

TEST(TextLayout, AlignmentPlacesTheLines) {
  const char* text = "Hi";
  // The layout width of 400 equals the default image width, so alignment within the layout is also
  // the position in the image.
  const int left = Image(layout(text, kPlain, {}, 400, uiDrawTextAlignLeft)).firstInkColumn();
  const int center = Image(layout(text, kPlain, {}, 400, uiDrawTextAlignCenter)).firstInkColumn();
  const int right = Image(layout(text, kPlain, {}, 400, uiDrawTextAlignRight)).firstInkColumn();
  // firstInkColumn() gives -1 for a blank image, which would pass the "less than 10" check below,
  // so blank is ruled out first.
  ASSERT_GE(left, 0);
  EXPECT_LT(left, 10);
  // A centred text has its middle near column 200, so its ink starts half the width of "Hi" to the
  // left of that. Aligned right, it starts less than 40 pixels from the edge.
  EXPECT_GT(center, 170);
  EXPECT_LT(center, 200);
  EXPECT_GT(right, 360);
}

TEST(TextLayout, ColoursShowInTheDrawnPixels) {
  // Large bold letters have strokes several pixels thick, which gives many pixels of the full
  // colour besides the blended edges.
  Font big;
  big.size = 30;
  big.weight = uiTextWeightBold;
  Layout tl = layout(
      "RRRR BBBB",
      [](uiAttributedString* s) {
        // Bytes 0 to 3 are the R's, byte 4 is the uncoloured space and bytes 5 to 8 are the B's.
        uiAttributedStringSetAttribute(s, red(), 0, 4);
        uiAttributedStringSetAttribute(s, uiNewColorAttribute(0, 0, 1, 1), 5, 9);
      },
      big);
  const Extents e = extents(tl);
  Image image(tl);
  // Half the width falls in the gap between the two words, so red must lie wholly to the left and
  // blue wholly to the right.
  const int middle = static_cast<int>(e.width / 2);
  EXPECT_GT(image.count(Image::reddish, 0, 0, middle), 200);
  EXPECT_EQ(image.count(Image::reddish, middle), 0);
  EXPECT_GT(image.count(Image::bluish, middle), 200);
  EXPECT_EQ(image.count(Image::bluish, 0, 0, middle), 0);
  // Text without a colour is black, whatever source the context had.
  Image plain(layout("Plain", kPlain, big));
  EXPECT_GT(plain.count(Image::dark), 200);
  // Image sets a green source before drawing, so any green here would mean the text took the
  // context's colour.
  EXPECT_EQ(plain.count(Image::greenish), 0);
}

TEST(TextLayout, AlphaBackgroundUnderlineAndItalicAreDrawn) {
  Font big;
  big.size = 30;
  // Turns a function that makes an attribute into a style covering the whole text. Each run makes
  // a new attribute, because the string takes it over.
  const auto all = [](uiAttribute* (*make)()) {
    return [make](uiAttributedString* s) {
      uiAttributedStringSetAttribute(s, make(), 0, uiAttributedStringLen(s));
    };
  };
  // A transparent colour draws nothing.
  Image clear(layout("Clear", all([] { return uiNewColorAttribute(1, 0, 0, 0); }), big));
  EXPECT_EQ(clear.count(Image::notWhite), 0);
  // Half-transparent red on white is pink.
  Image pink(layout("Pink", all([] { return uiNewColorAttribute(1, 0, 0, 0.5); }), big));
  // At alpha 0.5 over white, red stays at 255 while green and blue end near 128. That is above
  // reddish()'s limit of 90 and inside the 100 to 160 band tested next.
  EXPECT_EQ(pink.count(Image::reddish), 0);
  EXPECT_GT(pink.count([](int r, int g, int b) {
    return r > 240 && g > 100 && g < 160 && b > 100 && b < 160;
  }),
            50);
  Image clearBackground(
      layout("Clear", all([] { return uiNewBackgroundAttribute(1, 1, 0, 0); }), big));
  EXPECT_EQ(clearBackground.count(Image::yellow), 0);
  // A background fills the text's box.
  Layout marked = layout("Marked", all([] { return uiNewBackgroundAttribute(1, 1, 0, 1); }), big);
  const Extents e = extents(marked);
  Image background(marked);
  // The black letters cover part of the box, so only half of its area is required to be yellow.
  EXPECT_GT(background.count(Image::yellow), static_cast<int>(e.width * e.height / 2));
  // An underline adds ink below the letters.
  Layout line =
      layout("Under", all([] { return uiNewUnderlineAttribute(uiUnderlineSingle); }), big);
  Layout noLine = layout("Under", kPlain, big);
  // Measured without the underline, so both images are counted from the same row down. The parts
  // of the letters below it appear in both counts, and the underline must add more than 20 dark
  // pixels.
  const int lower = static_cast<int>(extents(noLine).height * 0.8);
  EXPECT_GT(Image(line).count(Image::dark, 0, lower),
            Image(noLine).count(Image::dark, 0, lower) + 20);
  // Italic slants the letters: other pixels than upright.
  EXPECT_FALSE(Image(layout("Slant", all([] { return uiNewItalicAttribute(uiTextItalicItalic); }),
                            big)) == Image(layout("Slant", kPlain, big)));
  // The same layout drawn twice must match exactly; otherwise the difference found for italic
  // would prove nothing.
  EXPECT_TRUE(Image(layout("Slant", kPlain, big)) == Image(layout("Slant", kPlain, big)));
}

TEST(TextLayout, MisuseIsRefused) {
  GLibMessages logged;
  EXPECT_EQ(uiDrawNewTextLayout(nullptr), nullptr);
  uiFontDescriptor font{nullptr, 12, uiTextWeightNormal, uiTextItalicNormal, uiTextStretchNormal};
  // Each refused call lacks just one thing: here the string, below the font. That way each check
  // exercises its own refusal.
  uiDrawTextLayoutParams noString{nullptr, &font, -1, uiDrawTextAlignLeft};
  EXPECT_EQ(uiDrawNewTextLayout(&noString), nullptr);
  uiAttributedString* s = uiNewAttributedString("text");
  uiDrawTextLayoutParams noFont{s, nullptr, -1, uiDrawTextAlignLeft};
  EXPECT_EQ(uiDrawNewTextLayout(&noFont), nullptr);
  // A font without a family, with a hostile size, weight and stretch: Pango's defaults.
  uiFontDescriptor odd{nullptr, -3, 5000, 77, 1234};
  uiDrawTextLayoutParams params{s, &odd, -1, 99};
  // Odd values in the font and an unknown alignment are accepted without a report, so this call is
  // not among the five misuses counted below.
  Layout tl(uiDrawNewTextLayout(&params));
  ASSERT_NE(tl, nullptr);
  EXPECT_GT(extents(tl).width, 0);
  uiFreeAttributedString(s);
  // Nonzero at first, so that the zeros show the refused call cleared both results instead of
  // leaving them untouched.
  double w = 5, h = 5;
  uiDrawTextLayoutExtents(nullptr, &w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  uiDrawText(nullptr, tl.get(), 0, 0);
  // Freeing NULL is allowed and adds nothing to the count.
  uiDrawFreeTextLayout(nullptr);
  EXPECT_EQ(logged.takeMisuses().size(), 5u);
}

// ---- Fonts and the font button ------------------------------------------------------------

// The toolkit, started once for the process (a test case may share it with others).
class FontButton : public platform::ui::testing::ToolkitTest {};

TEST_F(FontButton, GivesTheChosenFont) {
  uiFontButton* b = uiNewFontButton();
  ASSERT_NE(b, nullptr);
  // Reaches the GTK widget behind the control, so the test can set fonts directly and emit the
  // signal the dialog would. The next line checks that it really is a font button.
  auto* chooser = GTK_FONT_CHOOSER(reinterpret_cast<GtkWidget*>(uiControlHandle(uiControl(b))));
  ASSERT_TRUE(GTK_IS_FONT_BUTTON(chooser));
  struct Case {
    const char* pango;
    const char* family;
    double size;
    uiTextWeight weight;
    uiTextItalic italic;
    uiTextStretch stretch;
  };
  // Pango reads style words at the end of the string as style, not as part of the name. "DejaVu
  // Sans Condensed Oblique Light 9.5" therefore has the family "DejaVu Sans" and carries the rest
  // in stretch, italic, weight and size.
  const Case cases[] = {
      {"DejaVu Sans 12", "DejaVu Sans", 12, uiTextWeightNormal, uiTextItalicNormal,
       uiTextStretchNormal},
      {"DejaVu Serif Bold Italic 17", "DejaVu Serif", 17, uiTextWeightBold, uiTextItalicItalic,
       uiTextStretchNormal},
      {"DejaVu Sans Condensed Oblique Light 9.5", "DejaVu Sans", 9.5, uiTextWeightLight,
       uiTextItalicOblique, uiTextStretchCondensed},
  };
  // The callback keeps this variable's address, so it has to outlive the button, which is
  // destroyed before the test returns.
  int changed = 0;
  uiFontButtonOnChanged(
      b, [](uiFontButton*, void* data) { ++*static_cast<int*>(data); }, &changed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pango);
    gtk_font_chooser_set_font(chooser, c.pango);
    uiFontDescriptor desc{};
    uiFontButtonFont(b, &desc);
    ASSERT_NE(desc.Family, nullptr);
    EXPECT_STREQ(desc.Family, c.family);
    EXPECT_DOUBLE_EQ(desc.Size, c.size);
    EXPECT_EQ(desc.Weight, c.weight);
    EXPECT_EQ(desc.Italic, c.italic);
    EXPECT_EQ(desc.Stretch, c.stretch);
    // What the button gives, a layout takes: the same size as the font spelled out.
    uiAttributedString* s = uiNewAttributedString("Sample text");
    uiDrawTextLayoutParams params{s, &desc, -1, uiDrawTextAlignLeft};
    Layout fromButton(uiDrawNewTextLayout(&params));
    // The descriptor is released before the layout is measured, so the layout must not depend on
    // its family string. Family is set back to NULL, and desc no longer points at freed memory.
    uiFreeFontButtonFont(&desc);
    EXPECT_EQ(desc.Family, nullptr);
    Font spelled;
    spelled.family = c.family;
    spelled.size = c.size;
    spelled.weight = c.weight;
    spelled.italic = c.italic;
    const Extents a = extents(fromButton);
    const Extents e = extents(layout("Sample text", kPlain, spelled));
    // Font cannot express a stretch, so the spelled-out layout is always normal width. The two
    // sizes can match only for rows with normal stretch; the condensed row must come out narrower.
    if (c.stretch == uiTextStretchNormal) {
      EXPECT_DOUBLE_EQ(a.width, e.width);
      EXPECT_DOUBLE_EQ(a.height, e.height);
    } else {
      EXPECT_LT(a.width, e.width);  // condensed
    }
    uiFreeAttributedString(s);
  }
  // Setting the font from code is not the user's change; the dialog's choice is.
  EXPECT_EQ(changed, 0);
  // GTK emits this signal when the user picks a font, so emitting it by hand stands in for the
  // dialog.
  g_signal_emit_by_name(chooser, "font-set");
  EXPECT_EQ(changed, 1);
  // The button was never put into a container, so the test still owns it and destroys it.
  uiControlDestroy(uiControl(b));
}

TEST_F(FontButton, MisuseIsRefused) {
  // Zeroed, so Family is NULL from the start and stays NULL if the refused call writes nothing.
  uiFontDescriptor desc{};
  uiFontButtonFont(nullptr, &desc);
  uiFreeFontButtonFont(&desc);  // safe after a refused call
  uiAreaHandler handler{};
  uiArea* other = uiNewArea(&handler);
  ASSERT_NE(other, nullptr);
  // A live control of the wrong kind: the cast compiles, so the call itself has to notice that
  // this is no font button.
  uiFontButtonFont(reinterpret_cast<uiFontButton*>(other), &desc);
  EXPECT_EQ(desc.Family, nullptr);
  uiFontButtonOnChanged(reinterpret_cast<uiFontButton*>(other), nullptr, nullptr);
  uiControlDestroy(uiControl(other));
  uiFontButton* b = uiNewFontButton();
  // Here the button is real and only the place for the result is missing.
  uiFontButtonFont(b, nullptr);
  uiControlDestroy(uiControl(b));
  uiFreeFontButtonFont(nullptr);
}

}  // namespace
