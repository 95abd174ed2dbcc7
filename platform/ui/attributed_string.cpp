// Attributed strings: a UTF-8 text and a list of attributes on byte ranges of it.
//
// The text is kept valid UTF-8: invalid bytes handed in become U+FFFD, and every offset that
// falls inside a character is moved to one of its ends, so no edit can cut a character in two.
// The attributes are kept sorted by start (attributes with one start in the order they were
// set). Two attributes of one type never overlap: setting one cuts the range out of the others
// of its type. Equal attributes of one type that touch are joined into one.
//
// Edits move the attributes with their text, as an editor does: text inserted inside an
// attribute's range splits it around the new (unattributed) text; deleted text takes its part
// of every range with it, and a range left empty goes.
//
// An attribute cut in two is shared by both pieces (attributes never change once made), so no
// edit allocates per attribute. Every edit builds the new state first and then moves it into
// place, so one that runs out of memory leaves the string as it was.
#include <glib.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

using platform::ui::internal::misuse;

struct uiAttribute {
  uiAttributeType type = uiAttributeTypeFamily;
  char* family = nullptr;             // Family: owned (g_strdup)
  double size = 0;                    // Size
  unsigned int value = 0;             // Weight, Italic, Stretch, Underline
  double r = 0, g = 0, b = 0, a = 0;  // Color, Background

  uiAttribute() = default;
  uiAttribute(const uiAttribute&) = delete;
  uiAttribute& operator=(const uiAttribute&) = delete;
  ~uiAttribute() { g_free(family); }
};

namespace {

// One attribute on [start, end), start < end <= the text's length.
struct Span {
  std::shared_ptr<const uiAttribute> attribute;
  std::size_t start;
  std::size_t end;
};

bool sameValue(const uiAttribute& x, const uiAttribute& y) {
  if (x.type != y.type) return false;
  switch (x.type) {
    case uiAttributeTypeFamily:
      return std::strcmp(x.family, y.family) == 0;
    case uiAttributeTypeSize:
      return x.size == y.size;
    case uiAttributeTypeColor:
    case uiAttributeTypeBackground:
      return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    default:
      return x.value == y.value;
  }
}

// Sorts spans by start (stable) and joins equal spans of one type that touch. Spans of one type
// are disjoint, so the previous span of a type is the only one the next can touch.
void normalise(std::vector<Span>& spans) noexcept {
  std::stable_sort(spans.begin(), spans.end(),
                   [](const Span& x, const Span& y) { return x.start < y.start; });
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  constexpr std::size_t kTypes = uiAttributeTypeFeatures + 1;
  std::size_t last[kTypes];
  std::fill(std::begin(last), std::end(last), kNone);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    Span& span = spans[i];
    const std::size_t type = span.attribute->type;
    if (type < kTypes && last[type] != kNone) {
      Span& previous = spans[last[type]];
      if (previous.end == span.start && sameValue(*previous.attribute, *span.attribute)) {
        previous.end = span.end;
        continue;
      }
    }
    if (kept != i) spans[kept] = std::move(span);
    if (type < kTypes) last[type] = kept;
    ++kept;
  }
  spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(kept), spans.end());
}

bool isContinuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

}  // namespace

struct uiAttributedString {
  std::string text;  // valid UTF-8
  std::vector<Span> spans;

  bool boundary(std::size_t at) const { return at >= text.size() || !isContinuation(text[at]); }
  // `at` clamped to the text, then moved back to the start of the character it is inside.
  std::size_t floor(std::size_t at) const {
    at = std::min(at, text.size());
    while (at > 0 && !boundary(at)) --at;
    return at;
  }
  // `at` clamped to the text, then moved on to the end of the character it is inside.
  std::size_t ceil(std::size_t at) const {
    at = std::min(at, text.size());
    while (!boundary(at)) ++at;
    return at;
  }
};

namespace {

// str as valid UTF-8: itself, or a copy with U+FFFD for every invalid sequence.
std::string validText(const char* str) {
  if (g_utf8_validate(str, -1, nullptr)) return std::string(str);
  gchar* valid = g_utf8_make_valid(str, -1);
  std::unique_ptr<gchar, decltype(&g_free)> owner(valid, &g_free);
  return std::string(valid);
}

void outOfMemory(const char* function) {
  misuse(function, "out of memory; the string is unchanged");
}

uiAttribute* newAttribute(const char* function, uiAttributeType type) {
  auto* a = new (std::nothrow) uiAttribute;
  if (a == nullptr) {
    misuse(function, "out of memory");
    return nullptr;
  }
  a->type = type;
  return a;
}

uiAttribute* newColor(const char* function, uiAttributeType type, double r, double g, double b,
                      double alpha) {
  uiAttribute* a = newAttribute(function, type);
  if (a != nullptr) {
    a->r = r;
    a->g = g;
    a->b = b;
    a->a = alpha;
  }
  return a;
}

bool isType(const uiAttribute* a, const char* function, uiAttributeType type) {
  if (a == nullptr) {
    misuse(function, "NULL attribute");
    return false;
  }
  if (a->type != type) {
    misuse(function, "attribute of another type");
    return false;
  }
  return true;
}

// a's Weight, Italic, Stretch or Underline value, or `otherwise` (reported) for another type.
unsigned int valueOf(const uiAttribute* a, const char* function, uiAttributeType type,
                     unsigned int otherwise) {
  return isType(a, function, type) ? a->value : otherwise;
}

void insertText(uiAttributedString* s, const char* str, std::size_t at, const char* function) {
  if (s == nullptr) {
    misuse(function, "NULL attributed string");
    return;
  }
  if (str == nullptr) {
    misuse(function, "NULL text");
    return;
  }
  try {
    const std::string insert = validText(str);
    const std::size_t n = insert.size();
    if (n == 0) return;
    at = s->floor(at);
    std::string text;
    text.reserve(s->text.size() + n);
    text.append(s->text, 0, at).append(insert).append(s->text, at, std::string::npos);
    std::vector<Span> spans;
    spans.reserve(s->spans.size() * 2);
    for (const Span& span : s->spans) {
      if (span.end <= at) {
        spans.push_back(span);
      } else if (span.start >= at) {
        spans.push_back({span.attribute, span.start + n, span.end + n});
      } else {
        spans.push_back({span.attribute, span.start, at});
        spans.push_back({span.attribute, at + n, span.end + n});
      }
    }
    normalise(spans);
    s->text = std::move(text);
    s->spans = std::move(spans);
  } catch (const std::bad_alloc&) {
    outOfMemory(function);
  }
}

}  // namespace

extern "C" {

void uiFreeAttribute(uiAttribute* a) {
  delete a;
}

uiAttributeType uiAttributeGetType(const uiAttribute* a) {
  if (a == nullptr) {
    misuse("uiAttributeGetType", "NULL attribute");
    return uiAttributeTypeFamily;
  }
  return a->type;
}

uiAttribute* uiNewFamilyAttribute(const char* family) {
  if (family == nullptr) {
    misuse("uiNewFamilyAttribute", "NULL family");
    return nullptr;
  }
  uiAttribute* a = newAttribute("uiNewFamilyAttribute", uiAttributeTypeFamily);
  if (a != nullptr) a->family = g_strdup(family);
  return a;
}

const char* uiAttributeFamily(const uiAttribute* a) {
  return isType(a, "uiAttributeFamily", uiAttributeTypeFamily) ? a->family : nullptr;
}

uiAttribute* uiNewSizeAttribute(double size) {
  uiAttribute* a = newAttribute("uiNewSizeAttribute", uiAttributeTypeSize);
  if (a != nullptr) a->size = size;
  return a;
}

double uiAttributeSize(const uiAttribute* a) {
  return isType(a, "uiAttributeSize", uiAttributeTypeSize) ? a->size : 0;
}

uiAttribute* uiNewWeightAttribute(uiTextWeight weight) {
  uiAttribute* a = newAttribute("uiNewWeightAttribute", uiAttributeTypeWeight);
  if (a != nullptr) a->value = weight;
  return a;
}

uiTextWeight uiAttributeWeight(const uiAttribute* a) {
  return valueOf(a, "uiAttributeWeight", uiAttributeTypeWeight, uiTextWeightNormal);
}

uiAttribute* uiNewItalicAttribute(uiTextItalic italic) {
  uiAttribute* a = newAttribute("uiNewItalicAttribute", uiAttributeTypeItalic);
  if (a != nullptr) a->value = italic;
  return a;
}

uiTextItalic uiAttributeItalic(const uiAttribute* a) {
  return valueOf(a, "uiAttributeItalic", uiAttributeTypeItalic, uiTextItalicNormal);
}

uiAttribute* uiNewStretchAttribute(uiTextStretch stretch) {
  uiAttribute* a = newAttribute("uiNewStretchAttribute", uiAttributeTypeStretch);
  if (a != nullptr) a->value = stretch;
  return a;
}

uiTextStretch uiAttributeStretch(const uiAttribute* a) {
  return valueOf(a, "uiAttributeStretch", uiAttributeTypeStretch, uiTextStretchNormal);
}

uiAttribute* uiNewColorAttribute(double r, double g, double b, double a) {
  return newColor("uiNewColorAttribute", uiAttributeTypeColor, r, g, b, a);
}

uiAttribute* uiNewBackgroundAttribute(double r, double g, double b, double a) {
  return newColor("uiNewBackgroundAttribute", uiAttributeTypeBackground, r, g, b, a);
}

void uiAttributeColor(const uiAttribute* a, double* r, double* g, double* b, double* alpha) {
  const bool ok =
      a != nullptr && (a->type == uiAttributeTypeColor || a->type == uiAttributeTypeBackground ||
                       a->type == uiAttributeTypeUnderlineColor);
  if (!ok) misuse("uiAttributeColor", a == nullptr ? "NULL attribute" : "not a colour attribute");
  if (r != nullptr) *r = ok ? a->r : 0;
  if (g != nullptr) *g = ok ? a->g : 0;
  if (b != nullptr) *b = ok ? a->b : 0;
  if (alpha != nullptr) *alpha = ok ? a->a : 0;
}

uiAttribute* uiNewUnderlineAttribute(uiUnderline u) {
  uiAttribute* a = newAttribute("uiNewUnderlineAttribute", uiAttributeTypeUnderline);
  if (a != nullptr) a->value = u;
  return a;
}

uiUnderline uiAttributeUnderline(const uiAttribute* a) {
  return valueOf(a, "uiAttributeUnderline", uiAttributeTypeUnderline, uiUnderlineNone);
}

uiAttributedString* uiNewAttributedString(const char* initialString) {
  if (initialString == nullptr) {
    misuse("uiNewAttributedString", "NULL text; the string starts empty");
    initialString = "";
  }
  try {
    auto* s = new uiAttributedString;
    try {
      s->text = validText(initialString);
    } catch (...) {
      delete s;
      throw;
    }
    return s;
  } catch (const std::bad_alloc&) {
    misuse("uiNewAttributedString", "out of memory");
    return nullptr;
  }
}

void uiFreeAttributedString(uiAttributedString* s) {
  delete s;
}

const char* uiAttributedStringString(const uiAttributedString* s) {
  if (s == nullptr) {
    misuse("uiAttributedStringString", "NULL attributed string");
    return "";
  }
  return s->text.c_str();
}

size_t uiAttributedStringLen(const uiAttributedString* s) {
  if (s == nullptr) {
    misuse("uiAttributedStringLen", "NULL attributed string");
    return 0;
  }
  return s->text.size();
}

void uiAttributedStringAppendUnattributed(uiAttributedString* s, const char* str) {
  insertText(s, str, static_cast<std::size_t>(-1), "uiAttributedStringAppendUnattributed");
}

void uiAttributedStringInsertAtUnattributed(uiAttributedString* s, const char* str, size_t at) {
  insertText(s, str, at, "uiAttributedStringInsertAtUnattributed");
}

void uiAttributedStringDelete(uiAttributedString* s, size_t start, size_t end) {
  constexpr const char* kFunction = "uiAttributedStringDelete";
  if (s == nullptr) {
    misuse(kFunction, "NULL attributed string");
    return;
  }
  if (start > end) {
    misuse(kFunction, "start after end; nothing deleted");
    return;
  }
  start = s->floor(start);
  end = s->ceil(end);
  if (start == end) return;
  const std::size_t n = end - start;
  const auto move = [&](std::size_t at) { return at <= start ? at : at >= end ? at - n : start; };
  try {
    std::vector<Span> spans;
    spans.reserve(s->spans.size());
    for (const Span& span : s->spans) {
      Span moved{span.attribute, move(span.start), move(span.end)};
      if (moved.start < moved.end) spans.push_back(std::move(moved));
    }
    normalise(spans);
    s->text.erase(start, n);  // cannot fail: it only moves bytes
    s->spans = std::move(spans);
  } catch (const std::bad_alloc&) {
    outOfMemory(kFunction);
  }
}

void uiAttributedStringSetAttribute(uiAttributedString* s, uiAttribute* a, size_t start,
                                    size_t end) {
  constexpr const char* kFunction = "uiAttributedStringSetAttribute";
  // The string owns a from here on, whatever happens to it.
  std::shared_ptr<const uiAttribute> attribute;
  try {
    attribute.reset(a);
  } catch (const std::bad_alloc&) {  // reset deleted a
    outOfMemory(kFunction);
    return;
  }
  if (s == nullptr) {
    misuse(kFunction, "NULL attributed string");
    return;
  }
  if (a == nullptr) {
    misuse(kFunction, "NULL attribute");
    return;
  }
  if (start > end) {
    misuse(kFunction, "start after end; nothing set");
    return;
  }
  start = s->floor(start);
  end = s->ceil(end);
  if (start == end) return;
  try {
    std::vector<Span> spans;
    spans.reserve(s->spans.size() + 2);
    for (const Span& span : s->spans) {
      if (span.attribute->type != a->type || span.end <= start || span.start >= end) {
        spans.push_back(span);
        continue;
      }
      if (span.start < start) spans.push_back({span.attribute, span.start, start});
      if (span.end > end) spans.push_back({span.attribute, end, span.end});
    }
    spans.push_back({std::move(attribute), start, end});
    normalise(spans);
    s->spans = std::move(spans);
  } catch (const std::bad_alloc&) {
    outOfMemory(kFunction);
  }
}

void uiAttributedStringForEachAttribute(const uiAttributedString* s,
                                        uiAttributedStringForEachAttributeFunc f, void* data) {
  if (s == nullptr || f == nullptr) {
    misuse("uiAttributedStringForEachAttribute",
           s == nullptr ? "NULL attributed string" : "NULL function");
    return;
  }
  // By index, and re-reading the size: a callback that edits the string despite the const
  // ends the walk early at worst.
  for (std::size_t i = 0; i < s->spans.size(); ++i) {
    const Span& span = s->spans[i];
    if (f(s, span.attribute.get(), span.start, span.end, data) == uiForEachStop) break;
  }
}

}  // extern "C"
