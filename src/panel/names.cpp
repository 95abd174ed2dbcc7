#include "panel/names.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <netdb.h>
#include <panel-platform/structlog/logger.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define PANEL_NAMES_TSAN 1
#endif
#endif

namespace panel::names {
namespace {

std::atomic<std::size_t> live{0};

// The request and the answer go between the main thread and the pool's thread through GLib's
// queue and GTask, under GLib's own locks (futexes), which ThreadSanitizer cannot see. These marks
// tell it of each hand-off: what one thread wrote before handedOver(p), another may read after
// takenOver(p). Nothing in other builds.
inline void handedOver([[maybe_unused]] const void* p) {
#ifdef PANEL_NAMES_TSAN
  __tsan_release(const_cast<void*>(p));
#endif
}
inline void takenOver([[maybe_unused]] const void* p) {
#ifdef PANEL_NAMES_TSAN
  __tsan_acquire(const_cast<void*>(p));
#endif
}

// What the thread gets, owned by the task.
struct Request {
  explicit Request(std::string t, bool r) : text(std::move(t)), reverse(r) { ++live; }
  ~Request() { --live; }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  const std::string text;
  const bool reverse;
};

// What the thread answers, owned by the task until the callback takes it.
struct Answer {
  std::string error;  // empty: found
  Addresses addresses;
  std::string name;  // of a reverse lookup
};

std::string gaiText(int rc, int savedErrno) {
  if (rc == EAI_SYSTEM) return std::strerror(savedErrno);
  if (rc == EAI_AGAIN) {
    return std::string(gai_strerror(rc)) + " (no name server answered in time)";
  }
  return gai_strerror(rc);
}

std::string numeric(const sockaddr* sa, socklen_t length) {
  char host[NI_MAXHOST];
  if (getnameinfo(sa, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return {};
  return host;
}

Answer forward(const std::string& name) {
  Answer a;
  a.addresses.name = name;
  addrinfo hints{};
  // As getent ahosts asks.
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG | AI_CANONNAME | AI_IDN | AI_CANONIDN;
  addrinfo* result = nullptr;
  errno = 0;
  const int rc = getaddrinfo(name.c_str(), nullptr, &hints, &result);
  if (rc != 0) {
    a.error = gaiText(rc, errno);
    return a;
  }
  if (result->ai_canonname != nullptr) a.addresses.canonicalName = result->ai_canonname;
  for (const addrinfo* p = result; p != nullptr; p = p->ai_next) {
    std::string text = numeric(p->ai_addr, p->ai_addrlen);
    if (text.empty()) continue;
    bool seen = false;
    for (const std::string& s : a.addresses.addresses) seen = seen || s == text;
    if (!seen) a.addresses.addresses.push_back(std::move(text));
  }
  freeaddrinfo(result);
  if (a.addresses.addresses.empty()) a.error = gai_strerror(EAI_NODATA);
  return a;
}

Answer reverse(const std::string& address) {
  Answer a;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* result = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &result) != 0) {
    a.error = "Not an IP address: " + address;
    return a;
  }
  char host[NI_MAXHOST];
  errno = 0;
  const int rc =
      getnameinfo(result->ai_addr, result->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  const int saved = errno;
  freeaddrinfo(result);
  if (rc != 0) {
    a.error = gaiText(rc, saved);
  } else {
    a.name = host;
  }
  return a;
}

// The task frees both in whichever thread lets it go last.
void deleteAnswer(gpointer p) {
  takenOver(p);
  delete static_cast<Answer*>(p);
}

void deleteRequest(gpointer p) {
  takenOver(p);
  delete static_cast<Request*>(p);
}

void runLookup(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* request = static_cast<const Request*>(data);
  takenOver(request);
  auto* answer = request->text.empty() ? new Answer{"No name given", {}, {}}
                                       : new Answer(request->reverse ? reverse(request->text)
                                                                     : forward(request->text));
  handedOver(answer);
  handedOver(request);
  g_task_return_pointer(task, answer, deleteAnswer);
}

// The main-thread end of a lookup: the slot the caller's handle shares.
struct Pending {
  std::shared_ptr<panel::internal::CallSlotBase> slot;
  void (*deliver)(panel::internal::CallSlotBase& slot, const Request& request, Answer& answer);
};

void onDone(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  GTask* task = G_TASK(result);
  const auto* request = static_cast<const Request*>(g_task_get_task_data(task));
  auto& log = platform::structlog::defaultLogger();
  const char* what = request->reverse ? "address" : "name";
  GError* error = nullptr;
  std::unique_ptr<Answer> answer(static_cast<Answer*>(g_task_propagate_pointer(task, &error)));
  // The request is freed with the task, perhaps in the pool's thread, after this.
  struct Done {
    const Request* request;
    ~Done() { handedOver(request); }
  } done{request};
  if (answer == nullptr) {
    // The only error a task of ours returns: the caller cancelled it.
    g_error_free(error);
    log.info({{what, request->text}}, "lookup cancelled");
    return;
  }
  takenOver(answer.get());
  if (!answer->error.empty()) {
    log.warning({{what, request->text}, {"error", answer->error}}, "lookup failed");
  } else if (request->reverse) {
    log.info({{what, request->text}, {"name", answer->name}}, "address resolved");
  } else {
    log.info({{what, request->text},
              {"addresses", answer->addresses.addresses.size()},
              {"canonical", answer->addresses.canonicalName}},
             "name resolved");
  }
  pending->deliver(*pending->slot, *request, *answer);
}

template <class T>
CallHandle start(const std::string& text, bool isReverse, std::function<void(Outcome<T>)> done,
                 void (*deliver)(panel::internal::CallSlotBase&, const Request&, Answer&)) {
  auto slot = std::make_shared<panel::internal::CallSlot<Outcome<T>>>(std::move(done), true);
  if (isReverse) {
    platform::structlog::defaultLogger().info({{"address", text}}, "resolving address");
  } else {
    platform::structlog::defaultLogger().info({{"name", text}}, "resolving name");
  }
  GTask* task = g_task_new(nullptr, slot->cancellable(), onDone, new Pending{slot, deliver});
  auto* request = new Request(text, isReverse);
  handedOver(request);
  g_task_set_task_data(task, request, deleteRequest);
  // A cancelled lookup returns at once; the thread's answer, when it comes, is dropped with the
  // task.
  g_task_set_return_on_cancel(task, TRUE);
  g_task_run_in_thread(task, runLookup);
  g_object_unref(task);
  return CallHandle(slot);
}

void deliverAddresses(panel::internal::CallSlotBase& slot, const Request&, Answer& answer) {
  auto& s = static_cast<panel::internal::CallSlot<Outcome<Addresses>>&>(slot);
  if (!answer.error.empty()) {
    s.fire(Outcome<Addresses>::failure(answer.error));
  } else {
    s.fire(Outcome<Addresses>(std::move(answer.addresses)));
  }
}

void deliverName(panel::internal::CallSlotBase& slot, const Request&, Answer& answer) {
  auto& s = static_cast<panel::internal::CallSlot<Outcome<std::string>>&>(slot);
  if (!answer.error.empty()) {
    s.fire(Outcome<std::string>::failure(answer.error));
  } else {
    s.fire(Outcome<std::string>(std::move(answer.name)));
  }
}

}  // namespace

CallHandle resolveName(const std::string& name, AddressesCallback done) {
  return start<Addresses>(name, false, std::move(done), deliverAddresses);
}

CallHandle resolveAddress(const std::string& address, NameCallback done) {
  return start<std::string>(address, true, std::move(done), deliverName);
}

namespace internal {
std::size_t liveLookups() {
  return live.load();
}
}  // namespace internal

}  // namespace panel::names
