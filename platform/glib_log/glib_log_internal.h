// The writer that glib_log::start() installs, for the facility's own tests (not installed).
#pragma once

#include <glib.h>

namespace platform::glib_log::internal {

// GLib's log writer (a GLogWriterFunc): writes one message to the default logger as glib_log.h
// says, and returns G_LOG_WRITER_HANDLED, also for a message dropped by GLib's rule for debug and
// info messages. Null `fields` count as none. Called again from inside itself on the same thread
// (which GLib never does: a hook that calls it directly), it writes nothing and returns
// G_LOG_WRITER_UNHANDLED, as it does where the message is lost (no memory, a failing logger).
// `userData` is not used.
[[nodiscard]] GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count,
                                      gpointer userData) noexcept;

}  // namespace platform::glib_log::internal
