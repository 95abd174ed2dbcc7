#include "panel/web.h"

#include <gio/gio.h>
#include <panel-platform/structlog/logger.h>

#include <memory>

namespace panel::web {
namespace {

using OpenSlot = internal::CallSlot<const Outcome<std::string>&>;

struct Launch {
  std::string url;     // as given to the handler
  std::string logged;  // as logged: no password
  std::shared_ptr<OpenSlot> slot;
};

// The address as it may be logged.
std::string withoutPassword(GUri* uri) {
  gchar* text = g_uri_to_string_partial(uri, G_URI_HIDE_PASSWORD);
  std::string s = text;
  g_free(text);
  return s;
}

void onLaunched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
  auto& log = platform::structlog::defaultLogger();
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    log.info({{"url", launch->logged}}, "opened a web address");
    launch->slot->fire(Outcome<std::string>(launch->url));
    return;
  }
  const std::string text = error->message;
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_error_free(error);
  if (cancelled) {
    log.info({{"url", launch->logged}}, "opening a web address was cancelled");
  } else {
    log.error({{"url", launch->logged}, {"error", text}}, "cannot open a web address");
  }
  launch->slot->fire(Outcome<std::string>::failure("Cannot open " + launch->logged + ": " + text));
}

// The parsed address, or why it is refused.
Outcome<GUri*> parse(std::string_view url) {
  using R = Outcome<GUri*>;
  if (url.empty()) return R::failure("No address given");
  for (char c : url) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) {
      return R::failure("Refused: a web address holds no spaces or control characters");
    }
  }
  const std::string text(url);
  GError* error = nullptr;
  // Strict parsing; the user information split into user and password, so that the password
  // can be left out of the log.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_HAS_PASSWORD, &error);
  if (uri == nullptr) {
    std::string why = std::string("Refused: not a web address (") + error->message + ")";
    g_error_free(error);
    return R::failure(why);
  }
  // GUri keeps the scheme in lower case.
  const std::string scheme = g_uri_get_scheme(uri);
  if (scheme != "http" && scheme != "https") {
    g_uri_unref(uri);
    return R::failure("Refused: only http and https addresses are opened, not " + scheme + ":");
  }
  const char* host = g_uri_get_host(uri);
  if (host == nullptr || *host == '\0') {
    g_uri_unref(uri);
    return R::failure("Refused: the address names no host");
  }
  return uri;
}

}  // namespace

Outcome<std::string> checkUrl(std::string_view url) {
  Outcome<GUri*> uri = parse(url);
  if (!uri) return Outcome<std::string>::failure(uri.error());
  g_uri_unref(uri.value());
  return std::string(url);
}

Outcome<CallHandle> openUrl(std::string_view url, OpenCallback done) {
  auto& log = platform::structlog::defaultLogger();
  Outcome<GUri*> uri = parse(url);
  if (!uri) {
    // The refused text may hold anything, a password too: only its length is logged.
    log.warning({{"length", url.size()}, {"error", uri.error()}}, "refused a web address");
    return Outcome<CallHandle>::failure(uri.error());
  }
  auto slot = std::make_shared<OpenSlot>(std::move(done), true);
  auto* launch = new Launch{std::string(url), withoutPassword(uri.value()), slot};
  g_uri_unref(uri.value());
  log.info({{"url", launch->logged}}, "opening a web address");
  g_app_info_launch_default_for_uri_async(launch->url.c_str(), nullptr, slot->cancellable(),
                                          onLaunched, launch);
  return CallHandle(slot);
}

}  // namespace panel::web
