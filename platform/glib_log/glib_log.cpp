#include <panel-platform/base/mutex.h>
#include <panel-platform/glib_log/glib_log.h>
#include <panel-platform/glib_log/glib_log_internal.h>

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace platform::glib_log {
namespace {

constinit base::Mutex startMu;
constinit bool installed PANEL_GUARDED_BY(startMu) = false;
constinit std::atomic<bool> installedFlag{false};

// Whether the writer runs on this thread (a direct call from inside it must not recurse).
constinit thread_local bool inWriter = false;

class WriterScope {
 public:
  WriterScope() noexcept { inWriter = true; }
  ~WriterScope() { inWriter = false; }
  WriterScope(const WriterScope&) = delete;
  WriterScope& operator=(const WriterScope&) = delete;
};

// A field's value as GLib defines it, or nothing where it cannot be read.
std::optional<std::string_view> valueOf(const GLogField& field) noexcept {
  if (field.value == nullptr) return std::nullopt;
  const char* text = static_cast<const char*>(field.value);
  if (field.length == -1) return std::string_view(text);
  if (field.length < 0) return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(field.length));
}

struct Parsed {
  std::optional<std::string_view> message;
  std::optional<std::string_view> domain;
  std::optional<std::string_view> codeFile;
  std::optional<std::string_view> codeLine;
  std::optional<std::string_view> codeFunc;
  std::size_t others = 0;
};

// Keeps the first value of a field the writer uses itself.
void keepFirst(std::optional<std::string_view>& slot, std::string_view value) noexcept {
  if (!slot) slot = value;
}

bool isOwnField(std::string_view key) noexcept {
  return key == "MESSAGE" || key == "GLIB_DOMAIN" || key == "CODE_FILE" || key == "CODE_LINE" ||
         key == "CODE_FUNC" || key == "PRIORITY" || key == "GLIB_OLD_LOG_API";
}

}  // namespace

structlog::Level levelOf(unsigned bits) noexcept {
  using structlog::Level;
  if (bits & G_LOG_LEVEL_ERROR) return Level::Error;
  if (bits & G_LOG_LEVEL_CRITICAL) return Level::Error;
  if (bits & G_LOG_LEVEL_WARNING) return Level::Warning;
  if (bits & G_LOG_LEVEL_MESSAGE) return Level::Info;
  if (bits & G_LOG_LEVEL_INFO) return Level::Info;
  if (bits & G_LOG_LEVEL_DEBUG) return Level::Debug;
  return Level::Info;
}

namespace internal {

// The writer's work for one message: the entry, or G_LOG_WRITER_UNHANDLED where it is lost.
static GLogWriterOutput writeEntry(unsigned bits, const GLogField* fields, gsize count) noexcept;

GLogWriterOutput writer(GLogLevelFlags flags, const GLogField* fields, gsize count,
                        gpointer /*userData*/) noexcept {
  // A level of the program's own (G_LOG_LEVEL_USER_SHIFT and above) lies outside the values a
  // C++ GLogLevelFlags holds: the flags are read as their bits, never as the enumeration.
  static_assert(sizeof flags == sizeof(unsigned));
  unsigned bits = 0;
  std::memcpy(&bits, &flags, sizeof bits);
  if (inWriter) return G_LOG_WRITER_UNHANDLED;
  const WriterScope scope;
  const GLogWriterOutput out = writeEntry(bits, fields, count);
  // GLib ends the process once the writer returns from an ERROR or a message made fatal (SIGTRAP
  // or abort, no exit handlers): what an asynchronous output or hook still holds, this message
  // included, is written first. GLib does not tell the writer that a CRITICAL was made fatal
  // (G_DEBUG=fatal-criticals, g_log_set_always_fatal), so every CRITICAL counts: they are rare,
  // and each is a fault of the program that may be its last message.
  if ((bits & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL)) != 0) {
    try {
      (void)structlog::defaultLogger().flush();  // a failed write has reported itself
    } catch (...) {
      // No default logger could be made (no memory): there is nothing of it to flush.
    }
  }
  return out;
}

static GLogWriterOutput writeEntry(unsigned bits, const GLogField* fields, gsize count) noexcept {
  if (fields == nullptr) count = 0;
  try {
    Parsed m;
    for (gsize i = 0; i < count; ++i) {
      const GLogField& field = fields[i];
      if (field.key == nullptr) continue;
      const std::optional<std::string_view> value = valueOf(field);
      if (!value) continue;
      const std::string_view key(field.key);
      if (key == "MESSAGE") {
        keepFirst(m.message, *value);
      } else if (key == "GLIB_DOMAIN") {
        keepFirst(m.domain, *value);
      } else if (key == "CODE_FILE") {
        keepFirst(m.codeFile, *value);
      } else if (key == "CODE_LINE") {
        keepFirst(m.codeLine, *value);
      } else if (key == "CODE_FUNC") {
        keepFirst(m.codeFunc, *value);
      } else if (!isOwnField(key)) {
        ++m.others;
      }
    }

    // GLib's rule drops only debug and info messages (no other level of GLib's or the program's
    // set); it reads the domain as a C string.
    constexpr unsigned kDropped = G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG;
    if ((bits & G_LOG_LEVEL_MASK & ~kDropped) == 0 && (bits & kDropped) != 0) {
      const std::string domain(m.domain.value_or(std::string_view()));
      if (g_log_writer_default_would_drop(static_cast<GLogLevelFlags>(bits & kDropped),
                                          m.domain ? domain.c_str() : nullptr)) {
        return G_LOG_WRITER_HANDLED;
      }
    }
    structlog::Logger& logger = structlog::defaultLogger();
    const structlog::Level level = levelOf(bits);
    if (static_cast<unsigned>(level) > static_cast<unsigned>(logger.level())) {
      return G_LOG_WRITER_HANDLED;  // nothing to build for a level the logger drops
    }

    std::vector<structlog::Field> entryFields;
    entryFields.reserve(4 + m.others);
    // The names of the other fields in lower case; reserved so that the views stay put.
    std::vector<std::string> names;
    names.reserve(m.others);
    if (m.domain) entryFields.push_back({kDomainField, *m.domain});
    if (m.codeFile) entryFields.push_back({"code_file", *m.codeFile});
    if (m.codeLine) {
      std::uint64_t line = 0;
      const char* first = m.codeLine->data();
      const char* last = first + m.codeLine->size();
      const auto [end, ec] = std::from_chars(first, last, line);
      if (ec == std::errc() && end == last && first != last) {
        entryFields.push_back({"code_line", line});
      } else {
        entryFields.push_back({"code_line", *m.codeLine});
      }
    }
    if (m.codeFunc) entryFields.push_back({"code_func", *m.codeFunc});
    for (gsize i = 0; i < count && names.size() < m.others; ++i) {
      const GLogField& field = fields[i];
      if (field.key == nullptr) continue;
      const std::optional<std::string_view> value = valueOf(field);
      if (!value) continue;
      const std::string_view key(field.key);
      if (isOwnField(key)) continue;
      std::string& name = names.emplace_back(key);
      for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      entryFields.push_back({name, *value});
    }

    logger.log(level, m.message.value_or(std::string_view()), entryFields);
  } catch (...) {
    // No memory for the fields, or the logger failed: the message is lost, and GLib is told.
    return G_LOG_WRITER_UNHANDLED;
  }
  return G_LOG_WRITER_HANDLED;
}

}  // namespace internal

std::error_code start() noexcept {
  const base::MutexLock lock(startMu);
  if (installed) return {};
  if (const std::error_code ec = structlog::start()) return ec;
  g_log_set_writer_func(&internal::writer, nullptr, nullptr);
  installed = true;
  installedFlag.store(true, std::memory_order_release);
  return {};
}

bool started() noexcept {
  return installedFlag.load(std::memory_order_acquire);
}

}  // namespace platform::glib_log
