#include "panel/watcher.h"

#include <glib-unix.h>
#include <glib.h>
#include <panel-platform/structlog/structlog.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace panel {
namespace {

namespace structlog = platform::structlog;

constexpr const char* kChangeMessage = "host changed";
constexpr const char* kResyncMessage = "lost events, read the host state again";

std::string hostname() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& item : list) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

void logChange(const Change& c) {
  structlog::Logger& log = structlog::defaultLogger();
  const std::string_view event = eventName(c.kind);
  switch (c.kind) {
    case Change::Kind::AddressAdded:
    case Change::Kind::AddressRemoved: {
      const std::string address = c.address.withPrefix();
      log.log(structlog::Level::Info, kChangeMessage,
              {{"event", event}, {"ifname", c.ifname}, {"address", address}});
      break;
    }
    case Change::Kind::ResolverChanged: {
      const std::string nameservers = joined(c.resolver.nameservers);
      const std::string search = joined(c.resolver.search);
      if (c.resolver.error.empty()) {
        log.log(structlog::Level::Info, kChangeMessage,
                {{"event", event}, {"nameservers", nameservers}, {"search", search}});
      } else {
        log.log(structlog::Level::Info, kChangeMessage,
                {{"event", event},
                 {"nameservers", nameservers},
                 {"search", search},
                 {"error", c.resolver.error}});
      }
      break;
    }
    case Change::Kind::LinkAdded:
    case Change::Kind::LinkRemoved:
    case Change::Kind::LinkUp:
    case Change::Kind::LinkDown:
      log.log(structlog::Level::Info, kChangeMessage, {{"event", event}, {"ifname", c.ifname}});
      break;
  }
}

}  // namespace

Watcher::Watcher(std::string resolvConfPath, WatcherOptions options)
    : resolvConfPath_(std::move(resolvConfPath)), options_(options) {}

Watcher::~Watcher() {
  if (source_ != nullptr) {
    if (!g_source_is_destroyed(source_)) g_source_destroy(source_);
    g_source_unref(source_);
  }
  // The monitor (a member) and the socket go after this, neither with a callback to make.
}

std::error_code Watcher::start() {
  if (started_) return {};
  // Subscribed before the dump: a change made while the dump runs is then queued, and applying
  // it afterwards to what the dump read gives the state as it is now (a notification says what
  // holds of its link or address, so the last one of each wins).
  if (std::error_code ec = events_.open(options_.receiveBufferBytes)) return ec;
  std::vector<Interface> interfaces;
  if (std::error_code ec = netlink::readInterfaces(interfaces)) return ec;

  auto resolver = std::make_unique<ResolvConfMonitor>(resolvConfPath_);
  if (std::error_code ec =
          resolver->start([this](const ResolverConfig& config) { resolverChanged(config); })) {
    structlog::defaultLogger().log(structlog::Level::Warning,
                                   "cannot follow the resolver's configuration file",
                                   {{"path", resolvConfPath_}, {"error", ec}});
  }
  state_.hostname = hostname();
  state_.interfaces = std::move(interfaces);
  state_.resolver = resolver->config();
  resolver_ = std::move(resolver);

  source_ =
      g_unix_fd_source_new(events_.fd(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
  GUnixFDSourceFunc dispatch = [](gint, GIOCondition, gpointer self) -> gboolean {
    return onReadable(self) ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  };
  g_source_set_callback(source_, G_SOURCE_FUNC(dispatch), this, nullptr);
  g_source_attach(source_, g_main_context_default());
  started_ = true;
  return {};
}

bool Watcher::onReadable(void* self) {
  return static_cast<Watcher*>(self)->readAll();
}

bool Watcher::readAll() {
  std::vector<Change> changes;
  for (;;) {
    std::error_code error;
    switch (events_.receive(buffer_, error)) {
      case netlink::EventSocket::Received::Empty:
        return true;
      case netlink::EventSocket::Received::Overrun:
        resynchronize(error);
        break;
      case netlink::EventSocket::Received::Failed:
        // A notification cut short is lost like an overrun's.
        if (error == std::errc::message_size) {
          resynchronize(error);
          break;
        }
        structlog::defaultLogger().log(
            structlog::Level::Error,
            "cannot read the kernel's notifications, links and addresses are no longer followed",
            {{"error", error}});
        return false;
      case netlink::EventSocket::Received::Datagram: {
        const netlink::Datagram d = netlink::parse(buffer_);
        if (d.malformed != 0) {
          resynchronize(std::make_error_code(std::errc::bad_message));
          break;
        }
        for (const netlink::Message& m : d.messages) {
          changes.clear();
          applyMessage(state_.interfaces, m, changes);
          publish(changes);
        }
        break;
      }
    }
  }
}

void Watcher::resynchronize(const std::error_code& cause) {
  // What is still queued is older than the dump about to be read, and some of what came after
  // it is lost: applied on top of the dump it could undo what the dump says. Everything from
  // here on is queued again (or another overrun says it is not).
  std::error_code error;
  for (;;) {
    const auto received = events_.receive(buffer_, error);
    if (received == netlink::EventSocket::Received::Empty ||
        (received == netlink::EventSocket::Received::Failed && error != std::errc::message_size)) {
      break;
    }
  }
  std::vector<Interface> now;
  if (std::error_code ec = netlink::readInterfaces(now)) {
    structlog::defaultLogger().log(structlog::Level::Error,
                                   "lost events, and cannot read the host state again",
                                   {{"error", cause}, {"reading", ec}});
    return;
  }
  structlog::defaultLogger().log(structlog::Level::Warning, kResyncMessage, {{"error", cause}});
  std::vector<Change> changes = diffInterfaces(state_.interfaces, now);
  state_.interfaces = std::move(now);
  state_.hostname = hostname();
  publish(changes);
}

void Watcher::resolverChanged(const ResolverConfig& config) {
  state_.resolver = config;
  Change c;
  c.kind = Change::Kind::ResolverChanged;
  c.resolver = config;
  publish({c});
}

void Watcher::publish(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    logChange(c);
    // A copy: an observer may add or remove observers while it runs.
    const auto observers = observers_;
    for (const auto& [id, observer] : observers) {
      const bool stillThere =
          std::any_of(observers_.begin(), observers_.end(),
                      [id = id](const auto& entry) { return entry.first == id; });
      if (stillThere) (*observer)(state_, c);
    }
  }
}

Watcher::ObserverId Watcher::onChange(Observer observer) {
  const ObserverId id = nextObserver_++;
  observers_.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
  return id;
}

void Watcher::removeObserver(ObserverId id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace panel
