#include "log/log.h"

#include <panel-platform/base/once.h>
#include <panel-platform/io/line_buffer.h>
#include <panel-platform/stdlog/stdlog.h>
#include <panel-platform/structlog/structlog.h>

#include <new>
#include <string>

namespace panel::log {

constinit platform::structlog::Logger* newlog = nullptr;
constinit platform::structlog::Logger* systemdlog = nullptr;

namespace {

// Writes each line-feed-separated piece of `text` as one standard-logger line.
void writePieces(std::string_view text) noexcept {
  auto& out = platform::stdlog::standard();
  for (;;) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      out.writeLine(text);
      return;
    }
    out.writeLine(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

void Println(std::string_view format) {
  writePieces(internal::perlChompView(format));
}

void Println(std::string_view format, std::span<const Loggable> values) {
  // The message is built in place for the usual size; `spill` holds a longer one.
  std::string spill;
  platform::io::LineBuffer text(spill);
  text.append(format);
  for (const Loggable& value : values) {
    text.append(' ');
    switch (value.kind()) {
      case Loggable::Kind::Text:
        text.append(value.text());
        break;
      case Loggable::Kind::Bytes:
        text.append(value.bytes());
        break;
      default:  // numbers and buffers by the conversion's own rules
        try {
          std::string raw;
          // An unsupported value costs Chomp's two diagnostics and adds nothing.
          if (!internal::appendRawText(raw, value)) raw = Chomp(value);
          text.append(raw);
        } catch (const std::bad_alloc&) {
          return;  // Println reports nothing; a message that cannot be built is not written
        }
    }
  }
  if (!text.ok()) return;
  writePieces(internal::perlChompView(text.view()));
}

void createNewlog() {
  if (newlog == nullptr) {
    static constinit platform::base::LazyStatic<platform::structlog::Logger> logger;
    newlog =
        &logger.get([] { return platform::structlog::Logger(platform::structlog::Settings{}); });
  }
}

}  // namespace panel::log
