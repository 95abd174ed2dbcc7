// The caller's end of a callback that a back end runs later on GLib's default main context (a
// name lookup's answer, a launched handler's result, a terminal's exit): a window keeps the
// handle for as long as it may take the answer, and when the window closes the handle goes with
// it, so the callback never runs into a window that is gone.
//
//   class NamesWindow {
//     panel::CallHandle lookup_;   // a running lookup is cancelled when the window goes
//     void resolve(const std::string& name) {
//       lookup_ = panel::names::resolveName(name, [this](auto result) { show(result); });
//     }
//   };
//
// Promises: once cancel() has been called, or the handle destroyed or assigned over, the callback
// does not run, and the callback object itself (with whatever it captured) is destroyed at once,
// inside that call. The work behind it is cancelled where it can be (a lookup's GCancellable);
// work that cannot be taken back (a started program) goes on, and the back end still logs its end.
// A callback runs at most once. It may destroy or reassign its own handle while it runs.
//
// Main thread only (the thread that runs the default main context), like everything in the panel.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <utility>

namespace panel {

namespace internal {

// What a handle and its back end share: whether the callback may still run, and what cancels the
// work.
class CallSlotBase {
 public:
  virtual ~CallSlotBase() {
    if (cancellable_ != nullptr) g_object_unref(cancellable_);
  }
  CallSlotBase(const CallSlotBase&) = delete;
  CallSlotBase& operator=(const CallSlotBase&) = delete;

  // Drops the callback and cancels the work. Returns whether the callback was still pending.
  bool cancel() {
    const bool was = pending();
    drop();
    if (cancellable_ != nullptr) g_cancellable_cancel(cancellable_);
    return was;
  }
  [[nodiscard]] virtual bool pending() const = 0;
  // Owned by the slot: the work's cancellable, or null when it has none.
  [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

 protected:
  explicit CallSlotBase(bool withCancellable)
      : cancellable_(withCancellable ? g_cancellable_new() : nullptr) {}
  virtual void drop() = 0;

 private:
  GCancellable* cancellable_;
};

template <class... Args>
class CallSlot final : public CallSlotBase {
 public:
  CallSlot(std::function<void(Args...)> fn, bool withCancellable)
      : CallSlotBase(withCancellable), fn_(std::move(fn)), pending_(true) {}

  // Runs the callback once, unless it was dropped. The callback leaves the slot before it runs,
  // so it may destroy its own handle.
  void fire(Args... args) {
    if (!pending_) return;
    pending_ = false;
    std::function<void(Args...)> fn = std::move(fn_);
    fn_ = nullptr;
    if (fn) fn(std::forward<Args>(args)...);
  }
  [[nodiscard]] bool pending() const override { return pending_; }

 private:
  void drop() override {
    pending_ = false;
    std::function<void(Args...)> gone = std::move(fn_);
    fn_ = nullptr;
  }

  std::function<void(Args...)> fn_;
  bool pending_;
};

}  // namespace internal

class CallHandle {
 public:
  CallHandle() noexcept = default;
  explicit CallHandle(std::shared_ptr<internal::CallSlotBase> slot) noexcept
      : slot_(std::move(slot)) {}
  ~CallHandle() { cancel(); }
  CallHandle(CallHandle&& other) noexcept : slot_(std::move(other.slot_)) {}
  // Cancels what this handle held, then takes the other's.
  CallHandle& operator=(CallHandle&& other) noexcept {
    if (this != &other) {
      cancel();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  CallHandle(const CallHandle&) = delete;
  CallHandle& operator=(const CallHandle&) = delete;

  // The callback will not run; the work is cancelled where it can be. Returns whether the
  // callback was still pending (false once it ran, or for an empty handle).
  bool cancel() {
    std::shared_ptr<internal::CallSlotBase> slot = std::move(slot_);
    return slot != nullptr && slot->cancel();
  }
  // Whether the callback has yet to run.
  [[nodiscard]] bool pending() const { return slot_ != nullptr && slot_->pending(); }

 private:
  std::shared_ptr<internal::CallSlotBase> slot_;
};

}  // namespace panel
