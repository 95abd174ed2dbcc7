// Message boxes: a modal GtkMessageDialog with one OK button, the title as its primary text and
// the description as its secondary text, run in a loop of its own until dismissed (OK, Escape,
// closing it, or its parent window going).
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

namespace {

void messageBox(const char* function, uiWindow* parent, const char* title, const char* description,
                GtkMessageType type) {
  if (!ui::mayCreate(function)) return;
  GtkWindow* owner = nullptr;
  if (parent != nullptr) {
    ui::Control* p = ui::control(uiControl(parent), function, ui::kWindowSignature);
    if (p == nullptr) return;
    owner = GTK_WINDOW(p->widget);
  }
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_OK, "%s", title != nullptr ? title : "");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           description != nullptr ? description : "");
  // Ours for the whole run: the dialog may be destroyed with its parent while it runs.
  g_object_ref(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
}

}  // namespace

extern "C" {

void uiMsgBox(uiWindow* parent, const char* title, const char* description) {
  messageBox("uiMsgBox", parent, title, description, GTK_MESSAGE_INFO);
}

void uiMsgBoxError(uiWindow* parent, const char* title, const char* description) {
  messageBox("uiMsgBoxError", parent, title, description, GTK_MESSAGE_ERROR);
}

}  // extern "C"
