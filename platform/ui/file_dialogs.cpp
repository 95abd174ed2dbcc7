// File dialogs: a modal GtkFileChooserDialog over the parent window, run in a loop of its own
// until the user accepts or cancels it (Escape, Cancel, closing it, or its parent going).
//
// As libui's, the dialog shows hidden files, lets the user make folders, and picks one file (or
// folder) at a time; a save dialog asks before replacing an existing file (GTK's overwrite
// confirmation). Every dialog starts in the process's current folder. The path comes back in the
// file system's encoding, as GTK gives it.
#include <glib.h>
#include <gtk/gtk.h>
#include <panel-platform/ui/control.h>
#include <panel-platform/ui/ui.h>

namespace ui = platform::ui::internal;

namespace {

char* chooseFile(const char* function, uiWindow* parent, GtkFileChooserAction action,
                 const char* accept) {
  if (!ui::mayCreate(function)) return nullptr;
  GtkWindow* owner = nullptr;
  if (parent != nullptr) {
    ui::Control* p = ui::control(uiControl(parent), function, ui::kWindowSignature);
    if (p == nullptr) return nullptr;
    owner = GTK_WINDOW(p->widget);
  }
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      nullptr, owner, action, "_Cancel", GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_local_only(chooser, FALSE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_show_hidden(chooser, TRUE);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  // In the current folder, as GTK opens a save dialog, rather than in GTK's list of recent files,
  // where a folder dialog ignores a typed location.
  if (action != GTK_FILE_CHOOSER_ACTION_SAVE) {
    gchar* here = g_get_current_dir();
    gtk_file_chooser_set_current_folder(chooser, here);
    g_free(here);
  }
  // Ours for the whole run: the dialog may be destroyed with its parent while it runs.
  g_object_ref(dialog);
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // A file that is not local (a remote location) has no path: that is no answer either.
  char* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(chooser) : nullptr;
  gtk_widget_destroy(dialog);
  g_object_unref(dialog);
  return path;  // g_malloc'd: uiFreeText frees it
}

}  // namespace

extern "C" {

char* uiOpenFile(uiWindow* parent) {
  return chooseFile("uiOpenFile", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open");
}

char* uiOpenFolder(uiWindow* parent) {
  return chooseFile("uiOpenFolder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open");
}

char* uiSaveFile(uiWindow* parent) {
  return chooseFile("uiSaveFile", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save");
}

}  // extern "C"
