#include "log/log.h"

#include <new>
#include <string>

#include "stdlog/stdlog.h"
#include "stdlog/write_all.h"
#include "structlog/structlog.h"

namespace panel::log {

constinit platform::structlog::Logger* newlog = nullptr;
constinit platform::structlog::Logger* systemdlog = nullptr;

namespace {

// Writes each line-feed-separated piece of `text` as one standard-logger line. SIGPIPE is blocked
// once around all the pieces rather than around each line: each change of the signal mask is a
// system call, as costly as a line's write.
void writePieces(std::string_view text) {
  auto& out = platform::stdlog::standard();
  platform::stdlog::SigpipeGuard guard;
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

void Println(std::string_view format) { writePieces(internal::perlChompView(format)); }

void Println(std::string_view format, std::span<const Loggable> values) {
  std::string text;
  try {
    text.assign(format);
    for (const Loggable& value : values) {
      text += ' ';
      // An unsupported value costs Chomp's two diagnostics and adds nothing.
      if (!internal::appendRawText(text, value)) text += Chomp(value);
    }
  } catch (const std::bad_alloc&) {
    return;  // Println reports nothing; a message that cannot be built is not written
  }
  writePieces(internal::perlChompView(text));
}

void initPackage() {
  if (newlog == nullptr) newlog = new platform::structlog::Logger(platform::structlog::Settings{});
}

}  // namespace panel::log
