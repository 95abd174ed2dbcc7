// Multiline entries: a GtkTextView inside a GtkScrolledWindow (the control's widget, the one its
// parent holds and uiControlHandle gives).
//
// OnChanged listens to the buffer's "changed", which is blocked while uiMultilineEntrySetText
// and uiMultilineEntryAppend change the text.
//
// Append follows the end: when the view showed the end of the text before, it is scrolled to the
// new end; when the user had scrolled away from the end, the view stays where it is. GTK measures
// new lines in the background (an idle source of its own), and a scroll to the end computed
// before that lands short of it; so the scroll is a low-priority idle source, which runs once the
// measuring is done. It is removed when the entry is destroyed.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

struct uiMultilineEntry {
  ui::Control control;
  GtkWidget* view;        // the GtkTextView, held by the scrolled window
  GtkTextBuffer* buffer;  // the view's
  guint follow;           // the scroll to the end an append scheduled (an idle source's id), or 0
  gulong changedHandler;
  void (*onChanged)(uiMultilineEntry*, void*);
  void* onChangedData;
};

namespace {

void bufferChanged(GtkTextBuffer*, gpointer data) {
  auto* e = static_cast<uiMultilineEntry*>(data);
  if (e->onChanged != nullptr) e->onChanged(e, e->onChangedData);
}

uiMultilineEntry* newMultilineEntry(const char* function, bool wrapping) {
  if (!ui::mayCreate(function)) return nullptr;
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  auto* e = ui::newControl<uiMultilineEntry>(ui::kMultilineEntrySignature, scrolled);
  if (e == nullptr) return nullptr;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled),
                                 wrapping ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  e->view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(e->view),
                              wrapping ? GTK_WRAP_WORD_CHAR : GTK_WRAP_NONE);
  gtk_container_add(GTK_CONTAINER(scrolled), e->view);
  gtk_widget_show(e->view);
  // The view takes the focus, a tied label's mnemonic and the accessible name (access.cpp).
  e->control.inner = e->view;
  e->buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(e->view));
  e->changedHandler = g_signal_connect(e->buffer, "changed", G_CALLBACK(bufferChanged), e);
  e->control.destroyContents = [](ui::Control* k) {
    auto* self = reinterpret_cast<uiMultilineEntry*>(k);
    g_signal_handler_disconnect(self->buffer, self->changedHandler);
    if (self->follow != 0) g_source_remove(self->follow);
    self->follow = 0;
  };
  return e;
}

// Whether the view shows the end of its text (also while it has no size yet).
bool showsEnd(uiMultilineEntry* e) {
  GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(e->view));
  if (v == nullptr) return true;
  const double shownTo = gtk_adjustment_get_value(v) + gtk_adjustment_get_page_size(v);
  return shownTo >= gtk_adjustment_get_upper(v) - 1.0;
}

gboolean scrollToEnd(gpointer data) {
  auto* e = static_cast<uiMultilineEntry*>(data);
  e->follow = 0;
  GtkAdjustment* v = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(e->view));
  if (v != nullptr)
    gtk_adjustment_set_value(v, gtk_adjustment_get_upper(v) - gtk_adjustment_get_page_size(v));
  return G_SOURCE_REMOVE;
}

}  // namespace

extern "C" {

uiMultilineEntry* uiNewMultilineEntry(void) {
  return newMultilineEntry("uiNewMultilineEntry", true);
}

uiMultilineEntry* uiNewNonWrappingMultilineEntry(void) {
  return newMultilineEntry("uiNewNonWrappingMultilineEntry", false);
}

char* uiMultilineEntryText(uiMultilineEntry* e) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntryText", ui::kMultilineEntrySignature);
  if (e == nullptr) return nullptr;
  GtkTextIter start;
  GtkTextIter end;
  gtk_text_buffer_get_bounds(e->buffer, &start, &end);
  // g_malloc'd, as uiFreeText frees.
  return gtk_text_buffer_get_text(e->buffer, &start, &end, TRUE);
}

void uiMultilineEntrySetText(uiMultilineEntry* e, const char* text) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntrySetText", ui::kMultilineEntrySignature);
  if (e == nullptr) return;
  g_signal_handler_block(e->buffer, e->changedHandler);
  gtk_text_buffer_set_text(e->buffer, text != nullptr ? text : "", -1);
  g_signal_handler_unblock(e->buffer, e->changedHandler);
}

void uiMultilineEntryAppend(uiMultilineEntry* e, const char* text) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntryAppend", ui::kMultilineEntrySignature);
  if (e == nullptr || text == nullptr || *text == '\0') return;
  const bool follow = showsEnd(e);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(e->buffer, &end);
  g_signal_handler_block(e->buffer, e->changedHandler);
  gtk_text_buffer_insert(e->buffer, &end, text, -1);
  g_signal_handler_unblock(e->buffer, e->changedHandler);
  if (follow && e->follow == 0)
    e->follow = g_idle_add_full(G_PRIORITY_LOW, scrollToEnd, e, nullptr);
}

void uiMultilineEntryOnChanged(uiMultilineEntry* e, void (*f)(uiMultilineEntry* sender, void* data),
                               void* data) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntryOnChanged", ui::kMultilineEntrySignature);
  if (e == nullptr) return;
  e->onChanged = f;
  e->onChangedData = data;
}

int uiMultilineEntryReadOnly(uiMultilineEntry* e) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntryReadOnly", ui::kMultilineEntrySignature);
  if (e == nullptr) return 0;
  return gtk_text_view_get_editable(GTK_TEXT_VIEW(e->view)) ? 0 : 1;
}

void uiMultilineEntrySetReadOnly(uiMultilineEntry* e, int readonly) {
  e = ui::as<uiMultilineEntry>(e, "uiMultilineEntrySetReadOnly", ui::kMultilineEntrySignature);
  if (e != nullptr) gtk_text_view_set_editable(GTK_TEXT_VIEW(e->view), readonly == 0);
}

}  // extern "C"
