/* The floor of a GTK 3 program's start: one window showing one label, and nothing else. The
 * panel's first frame is measured against this one's (first_frame_bench.c), both built with the
 * same compiler and flags.
 *
 *   gtk_floor        shows "Control Panel" until it gets SIGTERM
 */
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Control Panel");
  gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Control Panel"));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
