/*
 * Gives the two name tables their static storage and binds each public reference to its own table.
 */
#include "gui/debug-window.h"

#include <panel-platform/base/never_destroyed.h>

namespace panel::gui {
namespace {
platform::base::NeverDestroyed<NameTable> namesStorage;
platform::base::NeverDestroyed<NameTable> nodeNamesStorage;
}  // namespace

constinit NameTable& names = namesStorage.get();
constinit NameTable& nodeNames = nodeNamesStorage.get();

}  // namespace panel::gui
