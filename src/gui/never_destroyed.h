// A holder for the GUI state's process-wide objects that never runs their destructors.
//
//   namespace { internal::NeverDestroyed<GuiConfig> configStorage; }
//   GuiConfig& Config = configStorage.value;   // the reference is bound at compile time
//
// The state lives in static storage for the whole process. Without the holder, exit() would
// destroy the registry's containers while other static destructors might still look at them, and
// the objects they point at would turn into unreachable memory that leak checkers report. With
// it, everything the state points at stays reachable from a global until the process is gone.
//
// The held object is built by its default constructor before main (in place, constant-initialised
// where the compiler can), so it must not be touched from another static initialiser.
#pragma once

namespace panel::gui::internal {

template <typename T>
union NeverDestroyed {
  T value;

  constexpr NeverDestroyed() : value() {}
  // Deliberately empty: `value` is never destroyed.
  ~NeverDestroyed() {}

  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;
};

}  // namespace panel::gui::internal
