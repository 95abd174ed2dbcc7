// What the drawing and styled-text parts of the GTK back end share: the drawing context an area
// hands its Draw handler, and the mapping between ui.h's font records and Pango's. Internal to
// libpanel-platform-ui: not installed, and no user of ui.h sees it.
//
//   uiDrawContext context{cr};                      // valid for one Draw call
//   PangoFontDescription* fd = fontDescription(font);
//   pango_layout_set_font_description(layout, fd);  // copies it
//   pango_font_description_free(fd);
//
// Everything here runs on the toolkit's thread (see ui.h).
#pragma once

#include <cairo.h>
#include <panel-platform/ui/ui.h>
#include <pango/pango.h>

// The drawing surface of one Draw call: the cairo context GTK's "draw" signal handed the area
// (not owned), and the colour of text that no colour attribute styles: the area's own foreground
// as the theme gives it (red, green, blue, alpha in 0..1); black for a context made elsewhere.
struct uiDrawContext {
  cairo_t* cr;
  double foreground[4] = {0, 0, 0, 1};
};

namespace platform::ui::internal {

// ui.h's weight, italic and stretch values in Pango's terms. Values outside ui.h's ranges are
// brought into Pango's (weights 100..1000; an unknown italic is upright, an unknown stretch is
// the nearest end of the range).
PangoWeight pangoWeight(uiTextWeight weight);
PangoStyle pangoStyle(uiTextItalic italic);
PangoStretch pangoStretch(uiTextStretch stretch);

// A new Pango description of desc (freed with pango_font_description_free). A null Family
// leaves the family unset (Pango's default); a Size that is not a positive number leaves the
// size unset. Never null (Pango aborts when memory runs out).
[[nodiscard]] PangoFontDescription* fontDescription(const uiFontDescriptor& desc);

// Fills desc from a Pango description: Family a copy (g_strdup, "" when unset) that
// uiFreeFontButtonFont frees, Size in points.
void fillFontDescriptor(const PangoFontDescription* pango, uiFontDescriptor* desc);

}  // namespace platform::ui::internal
