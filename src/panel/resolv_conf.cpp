#include "panel/resolv_conf.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <unistd.h>

#include <optional>
#include <utility>
#include <vector>

namespace panel {
namespace {

// The rest of `line` after `keyword` and the spaces and tabs that follow it, when the line starts
// with the keyword and a space or tab (glibc's MATCH).
std::optional<std::string_view> valueOf(std::string_view line, std::string_view keyword) {
  if (!line.starts_with(keyword) || line.size() == keyword.size()) return std::nullopt;
  const char after = line[keyword.size()];
  if (after != ' ' && after != '\t') return std::nullopt;
  line.remove_prefix(keyword.size());
  const std::size_t start = line.find_first_not_of(" \t");
  return start == std::string_view::npos ? std::string_view() : line.substr(start);
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = text.find_first_not_of(" \t", at)) != std::string_view::npos) {
    const std::size_t end = std::min(text.find_first_of(" \t", at), text.size());
    out.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// A nameserver line's address as the resolver reads it, in its usual text form.
std::optional<std::string> nameserver(std::string_view value) {
  const std::string word(value.substr(0, value.find_first_of(" \t")));
  if (word.empty()) return std::nullopt;
  char text[INET6_ADDRSTRLEN];
  // inet_aton stops at white space and takes the rest as read; the resolver wants the whole word.
  in_addr v4{};
  if (word.find_first_of("\r\v\f") == std::string::npos && inet_aton(word.c_str(), &v4) != 0) {
    if (inet_ntop(AF_INET, &v4, text, sizeof text) == nullptr) return std::nullopt;
    return std::string(text);
  }
  const std::size_t zone = word.find('%');
  const std::string address = word.substr(0, zone);
  in6_addr v6{};
  if (address.empty() || inet_pton(AF_INET6, address.c_str(), &v6) != 1) return std::nullopt;
  if (inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) return std::nullopt;
  std::string out(text);
  if (zone != std::string::npos && zone + 1 < word.size()) out += word.substr(zone);
  return out;
}

}  // namespace

ResolverConfig parseResolvConf(std::string_view text) {
  ResolverConfig config;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The C library reads each line as a C string.
    line = line.substr(0, line.find('\0'));
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (auto value = valueOf(line, "nameserver")) {
      if (auto address = nameserver(*value)) config.nameservers.push_back(std::move(*address));
    } else if (auto domains = valueOf(line, "search")) {
      std::vector<std::string> list = words(*domains);
      if (!list.empty()) config.search = std::move(list);
    } else if (auto domain = valueOf(line, "domain")) {
      std::vector<std::string> list = words(*domain);
      if (!list.empty()) config.search = {std::move(list.front())};
    }
  }
  return config;
}

ResolverConfig readResolvConf(const std::string& path) {
  ResolverConfig failed;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    failed.error = std::error_code(errno, std::system_category()).message();
    return failed;
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed.error = std::error_code(errno, std::system_category()).message();
      ::close(fd);
      return failed;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parseResolvConf(text);
}

namespace {

void onMonitorEvent(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer self) {
  switch (event) {
    // The file's new content is whole once its writer closes it (CHANGES_DONE_HINT, which GIO
    // also sends some time after a change without a close). CREATED comes before anything is
    // written, and a CHANGED in the middle of writing, so neither is read: the hint follows them.
    case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
    case G_FILE_MONITOR_EVENT_DELETED:
    case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
    case G_FILE_MONITOR_EVENT_RENAMED:
    case G_FILE_MONITOR_EVENT_MOVED_IN:
    case G_FILE_MONITOR_EVENT_MOVED_OUT:
    case G_FILE_MONITOR_EVENT_MOVED:
      static_cast<ResolvConfMonitor*>(self)->reread();
      break;
    default:
      break;
  }
}

}  // namespace

ResolvConfMonitor::ResolvConfMonitor(std::string path) : path_(std::move(path)) {}

ResolvConfMonitor::~ResolvConfMonitor() {
  if (monitor_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(monitor_, this);
  g_file_monitor_cancel(monitor_);
  g_object_unref(monitor_);
}

std::error_code ResolvConfMonitor::start(Callback onChange) {
  if (monitor_ != nullptr) return {};
  config_ = readResolvConf(path_);
  GFile* file = g_file_new_for_path(path_.c_str());
  GError* error = nullptr;
  GFileMonitor* monitor = g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
  g_object_unref(file);
  if (monitor == nullptr) {
    const bool unsupported = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    g_error_free(error);
    return std::make_error_code(unsupported ? std::errc::not_supported : std::errc::io_error);
  }
  onChange_ = std::move(onChange);
  g_signal_connect(monitor, "changed", G_CALLBACK(onMonitorEvent), this);
  monitor_ = monitor;
  return {};
}

void ResolvConfMonitor::reread() {
  ResolverConfig now = readResolvConf(path_);
  if (now == config_) return;
  config_ = std::move(now);
  if (onChange_) onChange_(config_);
}

}  // namespace panel
