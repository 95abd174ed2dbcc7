/*
 * Runs the toolkit for real in tests of single controls and looks at the outcome through GTK, ATK
 * and simulated input. The fixture empties its message log when a case starts and turns whatever
 * is left at the end into failures. The helpers build on each other: a control is put in a window
 * and drawn first, then found, clicked or asked for its accessible name. Those that wait do so for
 * a condition and report when it does not come.
 */
#include <panel-platform/ui/testing/control_testing.h>

namespace platform::ui::testing {

void ControlTest::SetUp() {
  ToolkitTest::SetUp();
  // The base class may have skipped or failed the case, so the rest of the setup is left out.
  if (IsSkipped() || HasFatalFailure()) return;
  logged_.takeAll();  // what starting the toolkit logged is no case's
}

// Messages a case took are gone from the log by now, so those still here are the unexpected ones.
// ADD_FAILURE does not stop the loop, and each gets reported.
void ControlTest::TearDown() {
  for (const GLibMessages::Message& m : logged_.takeAll())
    ADD_FAILURE() << "unexpected GLib message: " << m.domain << ": " << m.text;
}

std::string takeText(char* text) {
  if (text == nullptr) {
    ADD_FAILURE() << "NULL text";
    return "";
  }
  // The copy has to come before uiFreeText releases the original.
  std::string s = text;
  uiFreeText(text);
  return s;
}

namespace {

constexpr const char* kFinalizedKey = "platform-ui-testing-finalized";

}  // namespace

// The flag's address is attached to the object as data whose destroy function sets it, and GObject
// runs that function on finalisation. The key is shared, so an object can have one watch at a
// time: a second would replace the first and set its flag.
Finalized::Finalized(gpointer object) : object_(G_OBJECT(object)) {
  g_object_set_data_full(object_, kFinalizedKey, &finalized_,
                         [](gpointer flag) { *static_cast<bool*>(flag) = true; });
}

Finalized::~Finalized() {
  // Stealing removes the data without running its destroy function, which would otherwise write to
  // a dead flag later. A finalised object must not be touched at all.
  if (!finalized_) g_object_steal_data(object_, kFinalizedKey);
}

uiWindow* showInWindow(uiControl* child, int width, int height) {
  uiWindow* w = uiNewWindow("control under test", width, height, 0);
  uiWindowSetChild(w, child);
  bool drawn = false;
  GtkWidget* gw = widgetOf(w);
  // Connected before the window is shown, so the first draw cannot be missed. Returning FALSE lets
  // GTK go on drawing.
  const gulong probe =
      g_signal_connect(gw, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                         *static_cast<bool*>(data) = true;
                         return FALSE;
                       }),
                       &drawn);
  uiControlShow(uiControl(w));
  GtkWidget* cw = widgetOf(child);
  if (!runUntil([&] { return drawn && gtk_widget_get_mapped(cw); }))
    ADD_FAILURE() << "the window was not drawn";
  // The handler points at the local variable drawn, so it must go before this function returns,
  // also after a timeout.
  g_signal_handler_disconnect(gw, probe);
  return w;
}

bool click(GtkWidget* w) {
  return waitShown(w) && Xdotool().then({"mousemove", "0", "0"}).moveTo(w).click(1).run();
}

GtkWidget* findInternal(GtkWidget* w, GType type) {
  if (w == nullptr) return nullptr;
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  struct Search {
    GType type;
    GtkWidget* found;
  } search{type, nullptr};
  // Unlike gtk_container_foreach this visits internal children. It cannot be stopped early, so
  // once something is found the remaining calls do nothing, which keeps the first match, depth
  // first.
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<Search*>(data);
        if (s->found == nullptr) s->found = findInternal(child, s->type);
      },
      &search);
  return search.found;
}

std::string accessibleName(GtkWidget* w) {
  const char* name = atk_object_get_name(gtk_widget_get_accessible(w));
  // ATK may give NULL for no name, from which a std::string must not be built.
  return name != nullptr ? name : "";
}

std::vector<GtkWidget*> relatedWidgets(GtkWidget* w, AtkRelationType type) {
  std::vector<GtkWidget*> out;
  AtkRelationSet* set = atk_object_ref_relation_set(gtk_widget_get_accessible(w));
  if (set == nullptr) return out;
  AtkRelation* relation = atk_relation_set_get_relation_by_type(set, type);
  if (relation != nullptr) {
    GPtrArray* targets = atk_relation_get_target(relation);
    for (guint i = 0; i < targets->len; ++i) {
      auto* target = static_cast<AtkObject*>(g_ptr_array_index(targets, i));
      if (GTK_IS_ACCESSIBLE(target))
        out.push_back(gtk_accessible_get_widget(GTK_ACCESSIBLE(target)));
    }
  }
  // The relation and its targets belong to the set, so this reference is held until the loop is
  // done.
  g_object_unref(set);
  return out;
}

std::vector<GtkWidget*> childrenOf(GtkWidget* w) {
  std::vector<GtkWidget*> out;
  if (!GTK_IS_CONTAINER(w)) return out;
  GList* list = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = list; l != nullptr; l = l->next) out.push_back(GTK_WIDGET(l->data));
  // Frees the list alone; the widgets remain their container's.
  g_list_free(list);
  return out;
}

bool key(const char* name) {
  return Xdotool().then({"key", name}).run();
}

}  // namespace platform::ui::testing
