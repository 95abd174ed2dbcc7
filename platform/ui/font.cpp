// Fonts: uiFontDescriptor in Pango's terms and back, and the font button (a GtkFontButton).
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/draw.h>
#include <panel-platform/ui/ui.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace platform::ui::internal {

PangoWeight pangoWeight(uiTextWeight weight) {
  // Weights between the ends pass through unchanged, also those without a Pango name: 450 stays
  // 450, 50 becomes 100 and 1500 becomes 1000.
  return static_cast<PangoWeight>(std::clamp(weight, 100u, 1000u));
}

PangoStyle pangoStyle(uiTextItalic italic) {
  switch (italic) {
    case uiTextItalicOblique:
      return PANGO_STYLE_OBLIQUE;
    case uiTextItalicItalic:
      return PANGO_STYLE_ITALIC;
    default:
      return PANGO_STYLE_NORMAL;
  }
}

// The value is unsigned, so only the upper end needs a limit: 20 becomes
// PANGO_STRETCH_ULTRA_EXPANDED.
PangoStretch pangoStretch(uiTextStretch stretch) {
  // ui.h's stretches are Pango's, in the same order from 0.
  return static_cast<PangoStretch>(
      std::min(stretch, static_cast<unsigned int>(PANGO_STRETCH_ULTRA_EXPANDED)));
}

PangoFontDescription* fontDescription(const uiFontDescriptor& desc) {
  PangoFontDescription* pango = pango_font_description_new();
  if (desc.Family != nullptr) pango_font_description_set_family(pango, desc.Family);
  // The division is between integers and rounds down: 2147483647 / 1024 gives 2097151, and 2097151
  // * 1024 still fits a gint. Without this cap a huge Size would not fit the cast below.
  constexpr double kLargest = std::numeric_limits<gint>::max() / PANGO_SCALE;
  // isfinite turns away NaN and infinity. A Size of 10.5 is stored as 10.5 * 1024 = 10752 Pango
  // units.
  if (std::isfinite(desc.Size) && desc.Size > 0) {
    pango_font_description_set_size(
        pango, static_cast<gint>(std::lround(std::min(desc.Size, kLargest) * PANGO_SCALE)));
  }
  pango_font_description_set_weight(pango, pangoWeight(desc.Weight));
  pango_font_description_set_style(pango, pangoStyle(desc.Italic));
  pango_font_description_set_stretch(pango, pangoStretch(desc.Stretch));
  return pango;
}

void fillFontDescriptor(const PangoFontDescription* pango, uiFontDescriptor* desc) {
  const char* family = pango_font_description_get_family(pango);
  desc->Family = g_strdup(family != nullptr ? family : "");
  // 10752 units give 10.5 points; an absolute size of 16 device units gives 16 * 72 / 96 = 12. An
  // unset size reads as 0.
  double size = static_cast<double>(pango_font_description_get_size(pango)) / PANGO_SCALE;
  // An absolute size is in device units; Pango's points are 1/72 inch at 96 dots an inch.
  if (pango_font_description_get_size_is_absolute(pango)) size = size * 72.0 / 96.0;
  desc->Size = size;
  desc->Weight = static_cast<uiTextWeight>(pango_font_description_get_weight(pango));
  switch (pango_font_description_get_style(pango)) {
    case PANGO_STYLE_OBLIQUE:
      desc->Italic = uiTextItalicOblique;
      break;
    case PANGO_STYLE_ITALIC:
      desc->Italic = uiTextItalicItalic;
      break;
    default:
      desc->Italic = uiTextItalicNormal;
      break;
  }
  desc->Stretch = static_cast<uiTextStretch>(pango_font_description_get_stretch(pango));
}

}  // namespace platform::ui::internal

namespace ui = platform::ui::internal;

struct uiFontButton {
  ui::Control control;
  void (*onChanged)(uiFontButton*, void*);
  void* onChangedData;
};

namespace {

// "font-set" is the user's choice in the dialog; gtk_font_chooser_set_font does not emit it.
void fontSet(GtkFontButton*, gpointer data) {
  auto* b = static_cast<uiFontButton*>(data);
  if (b->onChanged != nullptr) b->onChanged(b, b->onChangedData);
}

}  // namespace

extern "C" {

uiFontButton* uiNewFontButton(void) {
  if (!ui::mayCreate("uiNewFontButton")) return nullptr;
  auto* b = ui::newControl<uiFontButton>(ui::kFontButtonSignature, gtk_font_button_new());
  if (b == nullptr) return nullptr;
  g_signal_connect(b->control.widget, "font-set", G_CALLBACK(fontSet), b);
  return b;
}

// Resets desc first, then fills it from the chooser. The old Family pointer is overwritten, not
// freed, so a desc filled before has to go through uiFreeFontButtonFont first.
void uiFontButtonFont(uiFontButton* b, uiFontDescriptor* desc) {
  constexpr const char* kFunction = "uiFontButtonFont";
  if (desc == nullptr) {
    ui::misuse(kFunction, "NULL font descriptor");
    return;
  }
  // Filled even on misuse, so that uiFreeFontButtonFont is always safe afterwards.
  *desc = uiFontDescriptor{nullptr, 0, uiTextWeightNormal, uiTextItalicNormal, uiTextStretchNormal};
  b = ui::as<uiFontButton>(b, kFunction, ui::kFontButtonSignature);
  if (b == nullptr) return;
  PangoFontDescription* pango = gtk_font_chooser_get_font_desc(GTK_FONT_CHOOSER(b->control.widget));
  // Without a description, Family becomes an empty string on the heap, because
  // uiFreeFontButtonFont passes it to g_free. The size stays 0 and the rest normal.
  if (pango == nullptr) {
    desc->Family = g_strdup("");
    return;
  }
  ui::fillFontDescriptor(pango, desc);
  // The chooser hands over a description that is ours to free. desc->Family is a separate copy and
  // outlives it.
  pango_font_description_free(pango);
}

// One callback at a time: a later call replaces f and data, and a null f ends the reports.
void uiFontButtonOnChanged(uiFontButton* b, void (*f)(uiFontButton* sender, void* data),
                           void* data) {
  b = ui::as<uiFontButton>(b, "uiFontButtonOnChanged", ui::kFontButtonSignature);
  if (b == nullptr) return;
  b->onChanged = f;
  b->onChangedData = data;
}

// Frees the family only; the struct stays the caller's. Clearing the pointer makes a second call
// do nothing, as g_free ignores null.
void uiFreeFontButtonFont(uiFontDescriptor* desc) {
  if (desc == nullptr) return;
  g_free(desc->Family);
  desc->Family = nullptr;
}

}  // extern "C"
