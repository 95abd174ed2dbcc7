#include "gui/debug-window.h"

#include "gui/never_destroyed.h"

namespace panel::gui {
namespace {
internal::NeverDestroyed<NameTable> namesStorage;
internal::NeverDestroyed<NameTable> nodeNamesStorage;
}  // namespace

constinit NameTable& names = namesStorage.value;
constinit NameTable& nodeNames = nodeNamesStorage.value;

}  // namespace panel::gui
