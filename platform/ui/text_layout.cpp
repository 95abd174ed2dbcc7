// Text layouts: a PangoLayout with the attributed string's text and its attributes as a
// PangoAttrList. The layout copies everything it takes (Pango copies the text, the attribute
// values and the font description), so the string and the font may change or go afterwards.
//
// Its metrics come from a Pango context of the default cairo font map, not from the surface it
// is later drawn on, so the extents a program measures are the ones it draws with.
#include <glib.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/draw.h>
#include <panel-platform/ui/ui.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace ui = platform::ui::internal;

struct uiDrawTextLayout {
  PangoLayout* layout;  // owned
};

namespace {

constexpr double kLargestPangoUnits = static_cast<double>(std::numeric_limits<int>::max());

// A length in points as Pango units, within what an int holds; -1 when it is not a number.
int pangoUnits(double points) {
  if (std::isnan(points)) return -1;
  return static_cast<int>(std::clamp(points * PANGO_SCALE, 0.0, kLargestPangoUnits));
}

// A colour channel in 0..1 (anything else brought into it; not a number is 0) as 16 bits.
guint16 channel(double c) {
  if (std::isnan(c)) c = 0;
  return static_cast<guint16>(std::lround(std::clamp(c, 0.0, 1.0) * 65535.0));
}

// An alpha channel as Pango takes it. Pango reads an alpha of 0 as "not set" (opaque), so a
// transparent colour is given the smallest alpha above it, which draws nothing either.
guint16 alphaChannel(double alpha) {
  return std::max<guint16>(channel(alpha), 1);
}

PangoUnderline pangoUnderline(uiUnderline u) {
  switch (u) {
    case uiUnderlineSingle:
      return PANGO_UNDERLINE_SINGLE;
    case uiUnderlineDouble:
      return PANGO_UNDERLINE_DOUBLE;
    case uiUnderlineSuggestion:
      return PANGO_UNDERLINE_ERROR;
    default:
      return PANGO_UNDERLINE_NONE;
  }
}

void add(PangoAttrList* list, PangoAttribute* attribute, size_t start, size_t end) {
  // The text's length fits an int (uiDrawNewTextLayout checks), so these fit a guint.
  attribute->start_index = static_cast<guint>(start);
  attribute->end_index = static_cast<guint>(end);
  pango_attr_list_insert(list, attribute);
}

uiForEach addAttribute(const uiAttributedString*, const uiAttribute* a, size_t start, size_t end,
                       void* data) {
  auto* list = static_cast<PangoAttrList*>(data);
  double r = 0, g = 0, b = 0, alpha = 0;
  switch (uiAttributeGetType(a)) {
    case uiAttributeTypeFamily:
      add(list, pango_attr_family_new(uiAttributeFamily(a)), start, end);
      break;
    case uiAttributeTypeSize: {
      const double size = uiAttributeSize(a);
      if (std::isfinite(size) && size > 0) {
        add(list, pango_attr_size_new(pangoUnits(size)), start, end);
      }
      break;
    }
    case uiAttributeTypeWeight:
      add(list, pango_attr_weight_new(ui::pangoWeight(uiAttributeWeight(a))), start, end);
      break;
    case uiAttributeTypeItalic:
      add(list, pango_attr_style_new(ui::pangoStyle(uiAttributeItalic(a))), start, end);
      break;
    case uiAttributeTypeStretch:
      add(list, pango_attr_stretch_new(ui::pangoStretch(uiAttributeStretch(a))), start, end);
      break;
    case uiAttributeTypeColor:
      uiAttributeColor(a, &r, &g, &b, &alpha);
      add(list, pango_attr_foreground_new(channel(r), channel(g), channel(b)), start, end);
      add(list, pango_attr_foreground_alpha_new(alphaChannel(alpha)), start, end);
      break;
    case uiAttributeTypeBackground:
      uiAttributeColor(a, &r, &g, &b, &alpha);
      add(list, pango_attr_background_new(channel(r), channel(g), channel(b)), start, end);
      add(list, pango_attr_background_alpha_new(alphaChannel(alpha)), start, end);
      break;
    case uiAttributeTypeUnderline:
      add(list, pango_attr_underline_new(pangoUnderline(uiAttributeUnderline(a))), start, end);
      break;
    default:
      break;
  }
  return uiForEachContinue;
}

PangoAlignment pangoAlignment(uiDrawTextAlign align) {
  switch (align) {
    case uiDrawTextAlignCenter:
      return PANGO_ALIGN_CENTER;
    case uiDrawTextAlignRight:
      return PANGO_ALIGN_RIGHT;
    default:
      return PANGO_ALIGN_LEFT;
  }
}

}  // namespace

extern "C" {

uiDrawTextLayout* uiDrawNewTextLayout(uiDrawTextLayoutParams* params) {
  constexpr const char* kFunction = "uiDrawNewTextLayout";
  if (params == nullptr || params->String == nullptr || params->DefaultFont == nullptr) {
    ui::misuse(kFunction, params == nullptr           ? "NULL parameters"
                          : params->String == nullptr ? "NULL String"
                                                      : "NULL DefaultFont");
    return nullptr;
  }
  const size_t length = uiAttributedStringLen(params->String);
  if (length > static_cast<size_t>(std::numeric_limits<int>::max())) {
    ui::misuse(kFunction, "text too long for a layout");
    return nullptr;
  }
  auto* tl = g_try_new0(uiDrawTextLayout, 1);
  if (tl == nullptr) {
    ui::misuse(kFunction, "out of memory");
    return nullptr;
  }
  PangoContext* context = pango_font_map_create_context(pango_cairo_font_map_get_default());
  tl->layout = pango_layout_new(context);
  g_object_unref(context);

  pango_layout_set_text(tl->layout, uiAttributedStringString(params->String),
                        static_cast<int>(length));
  PangoFontDescription* font = ui::fontDescription(*params->DefaultFont);
  pango_layout_set_font_description(tl->layout, font);
  pango_font_description_free(font);

  // A negative width (or one that is not a number) is no wrapping at all.
  const int width = params->Width < 0 ? -1 : pangoUnits(params->Width);
  pango_layout_set_width(tl->layout, width);
  pango_layout_set_wrap(tl->layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_alignment(tl->layout, pangoAlignment(params->Align));

  PangoAttrList* list = pango_attr_list_new();
  uiAttributedStringForEachAttribute(params->String, addAttribute, list);
  pango_layout_set_attributes(tl->layout, list);
  pango_attr_list_unref(list);
  return tl;
}

void uiDrawFreeTextLayout(uiDrawTextLayout* tl) {
  if (tl == nullptr) return;
  g_object_unref(tl->layout);
  g_free(tl);
}

void uiDrawText(uiDrawContext* c, uiDrawTextLayout* tl, double x, double y) {
  if (c == nullptr || c->cr == nullptr || tl == nullptr) {
    ui::misuse("uiDrawText", tl == nullptr ? "NULL layout" : "NULL drawing context");
    return;
  }
  // Text without a colour attribute takes the area's foreground; the context is left as it was
  // found.
  cairo_save(c->cr);
  cairo_set_source_rgba(c->cr, c->foreground[0], c->foreground[1], c->foreground[2],
                        c->foreground[3]);
  cairo_move_to(c->cr, x, y);
  pango_cairo_show_layout(c->cr, tl->layout);
  cairo_restore(c->cr);
}

void uiDrawTextLayoutExtents(uiDrawTextLayout* tl, double* width, double* height) {
  PangoRectangle logical{0, 0, 0, 0};
  if (tl == nullptr) {
    ui::misuse("uiDrawTextLayoutExtents", "NULL layout");
  } else {
    pango_layout_get_extents(tl->layout, nullptr, &logical);
  }
  if (width != nullptr) *width = static_cast<double>(logical.width) / PANGO_SCALE;
  if (height != nullptr) *height = static_cast<double>(logical.height) / PANGO_SCALE;
}

}  // extern "C"
