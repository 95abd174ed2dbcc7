// Our journal client against libsystemd's sd_journal_sendv, both sending to a socket that only
// drains: a 100-byte entry with 3 fields, a 4 MiB entry by descriptor (a sealed memfd in both),
// and entries of 1 KiB to 16 MiB to show how the cost grows. journal100_identified: the 100-byte
// entry from an identified client (SYSLOG_IDENTIFIER and the call site's CODE_FILE, CODE_LINE and
// CODE_FUNC added by the client) against libsystemd's sd_journal_sendv_with_location, which adds
// the same four.
//
// Held equal: both clients send the same fields with the same values (checked before timing),
// their message read from the very same bytes at the same page offset, through the same path
// (a datagram, or a sealed memfd) to the same draining socket, in one process, interleaved.
//
// Page offsets. Where the kernel copies a large message into the memfd, its speed depends on
// the distance (file offset - source address) mod 4096 (on AMD Zen, a destination 1 to 63 bytes
// ahead of the source copies at half speed), so every large row says where its message lies:
//   journal4m, journalsize*k    a fresh std::string "MESSAGE=<text>" as a caller builds it for
//                               sd_journal_sendv (the malloc threshold is fixed, so from 128 KiB
//                               on it is always mmap'd: the text at page offset 24)
//   journalaligned*k            a buffer the caller aligned: the text at page offset 0
//   the offset sweep            the text at every page offset 0 to 63 (a heap buffer can start
//                               at any of them), 1, 4 and 16 MiB, ours and libsystemd's sends
//                               alternating; a table of its own (--tables DIR)
// With --tables DIR the program also writes DIR/journal-offsets.txt (each row's page offset of
// the text, and the file offset each client wrote it at) and DIR/journal-sweep.txt.
//
// Both clients take the same path for each size: one datagram from a blocking socket up to the
// send buffer (for 64 to 256 KiB a send waits in sendmsg until the drain has freed enough of the
// send buffer, in both clients), a memfd above it. The drain reads with recvmmsg, many queued
// datagrams a call, so that it keeps ahead of either client: read one at a time, the queue stays
// full and every send waits for the drain, which then measures the drain and the wake-ups.
//
// sd_journal_sendv always sends to /run/systemd/journal/socket, so the program first moves into
// a private mount namespace (root only) with a fresh tmpfs on /run, and binds the draining socket
// there; both clients send to that path. The machine's /run, /dev/shm and journal are never
// touched. A private network namespace holds systemd's own setting for datagram queues
// (net.unix.max_dgram_qlen = 512, from systemd's sysctl defaults), so that neither client waits on
// a queue of 10 that no systemd machine has.
//
// The send buffer: as root, libsystemd forces an 8 MiB send buffer (SO_SNDBUFFORCE) and ours asks
// for 8 MiB without force, capped by net.core.wmem_max. So that both clients meet the same limit,
// and a 4 MiB entry takes the descriptor form as it does on a stock Debian machine, setsockopt is
// interposed below: SO_SNDBUF and SO_SNDBUFFORCE become SO_SNDBUF of at most Debian's default
// net.core.wmem_max (212992 bytes; the kernel doubles it). Entries above about 416 KiB then go by
// descriptor for both.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

// Without it sd_journal_sendv is a macro that adds CODE_FILE, CODE_LINE and CODE_FUNC.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <panel-platform/base/mutex.h>
#include <panel-platform/base/source_location.h>
#include <panel-platform/journal/journal.h>
#include <panel-platform/journal/testing/fake_journald.h>
#include <panel-platform/journal/testing/native_decoder.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench_support.h"

namespace {

constexpr int kDebianWmemMax = 212992;
std::atomic<bool> capSendBuffer{false};

}  // namespace

// Both clients set their send buffer through here (libsystemd through the PLT, which this
// executable's exported definition wins; ours directly).
extern "C" int setsockopt(int fd, int level, int name, const void* value,
                          socklen_t length) noexcept {
  if (capSendBuffer.load(std::memory_order_relaxed) && level == SOL_SOCKET &&
      (name == SO_SNDBUF || name == SO_SNDBUFFORCE) && length == sizeof(int)) {
    int capped;
    std::memcpy(&capped, value, sizeof capped);
    capped = std::min(capped, kDebianWmemMax);
    return static_cast<int>(syscall(SYS_setsockopt, fd, level, SO_SNDBUF, &capped, length));
  }
  return static_cast<int>(syscall(SYS_setsockopt, fd, level, name, value, length));
}

namespace {

constexpr const char* kSocketPath = "/run/systemd/journal/socket";

void writeFile(const char* path, std::string_view text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    bench::fail(std::string("cannot write ") + path + ": " + std::strerror(errno));
  }
  close(fd);
}

// A private /run with /run/systemd/journal, a private /dev/shm, and a private network namespace.
void enterPrivateNamespaces() {
  if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
    bench::fail(std::string("unshare(CLONE_NEWNS|CLONE_NEWNET): ") + std::strerror(errno));
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
      mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
    bench::fail(std::string("mount: ") + std::strerror(errno));
  }
  if (mkdir("/run/systemd", 0755) != 0 || mkdir("/run/systemd/journal", 0755) != 0) {
    bench::fail(std::string("mkdir /run/systemd/journal: ") + std::strerror(errno));
  }
  writeFile("/proc/sys/net/unix/max_dgram_qlen", "512\n");
}

// What one datagram carried: its payload and, for the descriptor form, the file's content.
struct Datagram {
  std::string payload;
  bool viaDescriptor = false;
  std::string file;
};

// The socket that only drains (the tests' fake journald at the journal's path): a thread receives
// every datagram, closes any descriptor it carries and forgets the rest. On request it keeps the
// next datagram whole for a check.
class Drain {
 public:
  Drain() : journald_(kSocketPath) {
    if (!journald_.error().empty()) bench::fail("the draining socket: " + journald_.error());
    const int big = 64 * 1024 * 1024;
    (void)syscall(SYS_setsockopt, journald_.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big);
    thread_ = std::thread([this] { run(); });
  }

  ~Drain() {
    stop_.store(true);
    // An empty datagram wakes the thread up.
    const int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, kSocketPath);
    (void)sendto(s, "", 0, 0, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr);
    close(s);
    thread_.join();
  }

  // Runs `send` and returns the datagram it produced.
  template <class Send>
  Datagram capture(Send&& send) {
    {
      platform::base::MutexLock lock(mu_);
      captured_.reset();
      wantCapture_ = true;
    }
    send();
    for (int i = 0; i < 5000; ++i) {
      {
        platform::base::MutexLock lock(mu_);
        if (captured_) return *captured_;
      }
      usleep(1000);
    }
    bench::fail("the draining socket received nothing");
  }

 private:
  // recvmmsg(2) takes up to kBatch queued datagrams a call, so that the drain keeps ahead of
  // either client and the figures measure the clients, not the drain (read one at a time the
  // queue stays full, and each send then waits for the drain to free a slot).
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kSlot = 512 * 1024;  // larger than any datagram here

  void run() {
    std::vector<char> buf(kBatch * kSlot);
    struct Control {
      alignas(struct cmsghdr) char bytes[CMSG_SPACE(sizeof(int) * 4)];
    };
    std::vector<Control> control(kBatch);
    std::vector<struct iovec> iov(kBatch);
    std::vector<struct mmsghdr> msgs(kBatch);
    while (!stop_.load()) {
      for (std::size_t i = 0; i < kBatch; ++i) {
        iov[i] = {buf.data() + i * kSlot, kSlot};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
        msgs[i].msg_hdr.msg_control = control[i].bytes;
        msgs[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
      }
      // Blocks for the first datagram, then takes what else is queued.
      const int got =
          recvmmsg(journald_.fd(), msgs.data(), kBatch, MSG_CMSG_CLOEXEC | MSG_WAITFORONE, nullptr);
      if (got < 0) {
        if (errno == EINTR) continue;
        break;
      }
      bool keep;
      {
        platform::base::MutexLock lock(mu_);
        keep = wantCapture_;
      }
      for (int m = 0; m < got; ++m) {
        struct msghdr& msg = msgs[static_cast<std::size_t>(m)].msg_hdr;
        Datagram d;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
          const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
          for (std::size_t k = 0; k < count; ++k) {
            int passed;
            std::memcpy(&passed, CMSG_DATA(c) + k * sizeof(int), sizeof passed);
            if (keep) {
              d.viaDescriptor = true;
              d.file = platform::journal::testing::readWholeFile(passed);
            }
            close(passed);
          }
        }
        if (keep && !stop_.load()) {
          d.payload.assign(static_cast<const char*>(msg.msg_iov->iov_base),
                           msgs[static_cast<std::size_t>(m)].msg_len);
          platform::base::MutexLock lock(mu_);
          captured_ = std::make_unique<Datagram>(std::move(d));
          wantCapture_ = false;
          keep = false;
        }
      }
    }
  }

  platform::journal::testing::FakeJournald journald_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  platform::base::Mutex mu_;
  bool wantCapture_ PANEL_GUARDED_BY(mu_) = false;
  std::unique_ptr<Datagram> captured_ PANEL_GUARDED_BY(mu_);
};

constexpr std::size_t kPage = 4096;

// Text of `size` bytes, the same for every entry of that size.
std::string textOf(std::size_t size) {
  std::string text;
  const std::string_view words = "disk nearly full on the home volume, ";
  while (text.size() < size) text.append(words);
  text.resize(size);
  return text;
}

// Pages of our own for a message at a chosen page offset, "MESSAGE=" just before it.
class PlacedText {
 public:
  explicit PlacedText(std::size_t capacity)
      : bytes_(capacity + 2 * kPage),
        pages_(
            ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)) {
    if (pages_ == MAP_FAILED) bench::fail("mmap of the message's pages");
  }
  ~PlacedText() { ::munmap(pages_, bytes_); }
  PlacedText(const PlacedText&) = delete;
  PlacedText& operator=(const PlacedText&) = delete;

  // "MESSAGE=<text>" with the text at `pageOffset` of the second page; returns the field.
  std::string_view place(std::string_view text, std::size_t pageOffset) {
    if (text.size() + kPage + pageOffset > bytes_) bench::fail("placed text too large");
    char* at = static_cast<char*>(pages_) + kPage + pageOffset;
    std::memcpy(at - 8, "MESSAGE=", 8);
    std::memcpy(at, text.data(), text.size());
    return {at - 8, text.size() + 8};
  }

 private:
  std::size_t bytes_;
  void* pages_;
};

// One entry, ready for both clients: our fields and libsystemd's iovecs over the same bytes.
// One of the three fields is SYSLOG_IDENTIFIER, which libsystemd adds itself when it is missing.
//
// Our message is a view of the very bytes libsystemd sends after "MESSAGE=", so both clients copy
// the message from the same addresses; where each writes it in the file is each client's own
// choice (see the file comment).
struct Entry {
  std::vector<std::string> sdFields;
  std::vector<struct iovec> sdIov;
  std::string_view message;
  std::unique_ptr<PlacedText> placed;
  std::vector<platform::structlog::Field> fields{
      {"mount_point", "/home"}, {"request_id", "1234567"}, {"syslog_identifier", "control-panel"}};

  // The message in a fresh std::string "MESSAGE=<text>", as a caller builds it.
  explicit Entry(std::size_t messageSize) {
    sdFields = {"PRIORITY=6", "MESSAGE=" + textOf(messageSize), "MOUNT_POINT=/home",
                "REQUEST_ID=1234567", "SYSLOG_IDENTIFIER=control-panel"};
    for (std::string& f : sdFields) sdIov.push_back({f.data(), f.size()});
    message = std::string_view(sdFields[1]).substr(8);
  }
  // The message in pages of its own, at `pageOffset`.
  Entry(std::size_t messageSize, std::size_t pageOffset)
      : placed(std::make_unique<PlacedText>(messageSize)) {
    sdFields = {"PRIORITY=6", "", "MOUNT_POINT=/home", "REQUEST_ID=1234567",
                "SYSLOG_IDENTIFIER=control-panel"};
    for (std::string& f : sdFields) sdIov.push_back({f.data(), f.size()});
    place(textOf(messageSize), pageOffset);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;

  // Moves a placed entry's message to another page offset.
  void place(std::string_view text, std::size_t pageOffset) {
    const std::string_view field = placed->place(text, pageOffset);
    sdIov[1] = {const_cast<char*>(field.data()), field.size()};
    message = field.substr(8);
  }
  std::size_t pageOffset() const {
    return reinterpret_cast<std::uintptr_t>(message.data()) % kPage;
  }
  std::size_t bytes() const { return platform::journal::encodeEntry(6, message, fields).size(); }
};

// Where an entry's wire form holds MESSAGE's value: its offset from the start.
std::size_t messageAt(const std::string& wire) {
  for (std::size_t at = wire.find("MESSAGE"); at != std::string::npos;
       at = wire.find("MESSAGE", at + 1)) {
    if (at != 0 && wire[at - 1] != '\n') continue;
    if (wire.compare(at, 8, "MESSAGE=") == 0) return at + 8;
    if (wire.compare(at, 8, "MESSAGE\n") == 0) return at + 16;
  }
  bench::fail("no MESSAGE in an entry");
}

// Where the two clients wrote the message: its file (or datagram) offset in each.
struct Landing {
  std::size_t ours;
  std::size_t sd;
};

Landing checkSame(Drain& drain, platform::journal::Client& client, const Entry& entry,
                  bool viaDescriptor) {
  const Datagram a = drain.capture([&] {
    if (auto ec = client.send(6, entry.message, entry.fields))
      bench::fail("our send: " + ec.message());
  });
  const Datagram b = drain.capture([&] {
    if (int r = sd_journal_sendv(entry.sdIov.data(), static_cast<int>(entry.sdIov.size())); r < 0) {
      bench::fail(std::string("sd_journal_sendv: ") + std::strerror(-r));
    }
  });
  const std::string expected = platform::journal::encodeEntry(6, entry.message, entry.fields);
  const std::string& gotA = a.viaDescriptor ? a.file : a.payload;
  const std::string& gotB = b.viaDescriptor ? b.file : b.payload;
  if (a.viaDescriptor != viaDescriptor || b.viaDescriptor != viaDescriptor) {
    bench::fail("an entry of " + std::to_string(expected.size()) + " bytes did not take the " +
                (viaDescriptor ? "descriptor" : "datagram") + " form in both clients");
  }
  // libsystemd writes a long value as NAME=value, ours in the binary form, and ours may order a
  // file's fields otherwise: both must hold the same fields with the same values, as journald,
  // which keeps no order of fields, reads them.
  const auto fieldsOf = [](const std::string& wire) {
    std::vector<std::pair<std::string, std::string>> fields;
    const auto decoded = platform::journal::testing::decode(wire);
    if (decoded.entries.size() != 1 || !decoded.error.empty()) {
      bench::fail("not one entry: " + decoded.error);
    }
    for (const auto& f : decoded.entries[0]) {
      fields.emplace_back(f.name, f.value);
    }
    std::sort(fields.begin(), fields.end());
    return fields;
  };
  if (fieldsOf(gotA) != fieldsOf(expected) || fieldsOf(gotB) != fieldsOf(expected)) {
    bench::fail("the two clients sent different entries: expected [" + expected.substr(0, 200) +
                "...], ours [" + gotA.substr(0, 200) + "...], libsystemd's [" +
                gotB.substr(0, 200) + "...]");
  }
  return {messageAt(gotA), messageAt(gotB)};
}

// The identified form: the 100-byte entry without its own SYSLOG_IDENTIFIER, the client adding it
// and the call site; libsystemd's the same with the location given as its macros give it.
struct IdentifiedEntry {
  std::vector<platform::structlog::Field> fields{{"mount_point", "/home"},
                                                 {"request_id", "1234567"}};
  std::vector<std::string> sdFields;
  std::vector<struct iovec> sdIov;
  std::string sdFile;
  std::string sdLine;
  std::string message;
  platform::base::SourceLocation where;

  IdentifiedEntry(std::size_t messageSize, platform::base::SourceLocation site) : where(site) {
    const std::string_view words = "disk nearly full on the home volume, ";
    while (message.size() < messageSize) message.append(words);
    message.resize(messageSize);
    sdFields = {"PRIORITY=6", "MESSAGE=" + message, "MOUNT_POINT=/home", "REQUEST_ID=1234567"};
    for (std::string& f : sdFields) sdIov.push_back({f.data(), f.size()});
    sdFile = std::string("CODE_FILE=") + site.file_name();
    sdLine = "CODE_LINE=" + std::to_string(site.line());
  }
  int sdSend() const {
    return sd_journal_sendv_with_location(sdFile.c_str(), sdLine.c_str(), where.function_name(),
                                          sdIov.data(), static_cast<int>(sdIov.size()));
  }
};

void checkSameIdentified(Drain& drain, platform::journal::Client& client,
                         const IdentifiedEntry& entry) {
  const Datagram a = drain.capture([&] {
    if (auto ec = client.send(6, entry.message, entry.fields, std::nullopt, entry.where))
      bench::fail("our send: " + ec.message());
  });
  const Datagram b = drain.capture([&] {
    if (int r = entry.sdSend(); r < 0) {
      bench::fail(std::string("sd_journal_sendv_with_location: ") + std::strerror(-r));
    }
  });
  const auto sortedFields = [](const std::string& wire) {
    std::vector<std::pair<std::string, std::string>> fields;
    const auto decoded = platform::journal::testing::decode(wire);
    if (decoded.entries.size() != 1) bench::fail("not one entry: " + decoded.error);
    for (const auto& f : decoded.entries[0]) fields.emplace_back(f.name, f.value);
    std::sort(fields.begin(), fields.end());
    return fields;
  };
  if (a.viaDescriptor || b.viaDescriptor || sortedFields(a.payload) != sortedFields(b.payload)) {
    bench::fail("the two clients sent different identified entries: ours [" + a.payload +
                "], libsystemd's [" + b.payload + "]");
  }
}

void registerPair(const std::string& name, platform::journal::Client& client, const Entry& entry) {
  const auto bytes = static_cast<std::int64_t>(entry.bytes());
  benchmark::RegisterBenchmark((name + "_ours").c_str(), [&client, &entry,
                                                          bytes](benchmark::State& state) {
    for (auto _ : state) {
      if (auto ec = client.send(6, entry.message, entry.fields)) {
        state.SkipWithError(("send: " + ec.message()).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
  })->UseRealTime();
  benchmark::RegisterBenchmark((name + "_sd").c_str(), [&entry, bytes](benchmark::State& state) {
    for (auto _ : state) {
      if (int r = sd_journal_sendv(entry.sdIov.data(), static_cast<int>(entry.sdIov.size()));
          r < 0) {
        state.SkipWithError((std::string("sd_journal_sendv: ") + std::strerror(-r)).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * bytes);
  })->UseRealTime();
}

// Writes "<row> <page offset of the text> <ours' file offset> <libsystemd's> <ours' distance>
// <libsystemd's>" for an entry both clients sent through a file.
void offsetLine(std::FILE* out, const std::string& row, const Entry& entry, Landing at) {
  if (out == nullptr) return;
  const auto distance = [&](std::size_t fileOffset) {
    return (fileOffset - reinterpret_cast<std::uintptr_t>(entry.message.data())) % kPage;
  };
  std::fprintf(out, "%s %zu %zu %zu %zu %zu\n", row.c_str(), entry.pageOffset(), at.ours, at.sd,
               distance(at.ours), distance(at.sd));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The message at every page offset 0 to 63, at 1, 4 and 16 MiB: both clients' sends alternate
// (ours first in even turns, libsystemd's in odd ones), each timed alone; medians of 21, 11 and 7
// turns (a send of 1 MiB is short, and noisier).
// Writes "<KiB> <page offset> <ours us> <sd us> <ours' distance> <libsystemd's>" lines.
void sweepOffsets(Drain& drain, platform::journal::Client& client, std::FILE* out) {
  for (const auto& [kib, turns] : {std::pair{1024, 21}, {4096, 11}, {16384, 7}}) {
    const std::string text = textOf(static_cast<std::size_t>(kib) * 1024);
    Entry entry(text.size(), 0);
    for (std::size_t offset = 0; offset < 64; ++offset) {
      entry.place(text, offset);
      const Landing at = checkSame(drain, client, entry, true);
      const auto ours = [&] {
        if (auto ec = client.send(6, entry.message, entry.fields)) {
          bench::fail("our send: " + ec.message());
        }
      };
      const auto sd = [&] {
        if (int r = sd_journal_sendv(entry.sdIov.data(), static_cast<int>(entry.sdIov.size()));
            r < 0) {
          bench::fail(std::string("sd_journal_sendv: ") + std::strerror(-r));
        }
      };
      const auto timed = [](const auto& send) {
        const auto t0 = std::chrono::steady_clock::now();
        send();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
            .count();
      };
      ours();
      sd();
      std::vector<double> oursUs;
      std::vector<double> sdUs;
      for (int turn = 0; turn < turns; ++turn) {
        if (turn % 2 == 0) {
          oursUs.push_back(timed(ours));
          sdUs.push_back(timed(sd));
        } else {
          sdUs.push_back(timed(sd));
          oursUs.push_back(timed(ours));
        }
      }
      const auto distance = [&](std::size_t fileOffset) {
        return (fileOffset - reinterpret_cast<std::uintptr_t>(entry.message.data())) % kPage;
      };
      std::fprintf(out, "%d %zu %.1f %.1f %zu %zu\n", kib, offset, median(oursUs), median(sdUs),
                   distance(at.ours), distance(at.sd));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Large strings always from mmap, so that a "fresh std::string" lies where it always would in
  // a new process (glibc otherwise raises the threshold after the first large free, and a later
  // string of that size comes from the heap at any offset).
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  std::string tables;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tables") == 0 && i + 1 < argc) {
      tables = argv[i + 1];
      for (int j = i; j + 2 < argc; ++j) argv[j] = argv[j + 2];
      argc -= 2;
      break;
    }
  }
  if (geteuid() != 0) {
    bench::say("journal_bench: skipped: needs root for a private mount namespace");
    return 77;
  }
  // Opened before the private mounts, which hide nothing of the tables' directory.
  std::FILE* offsets = nullptr;
  std::FILE* sweep = nullptr;
  if (!tables.empty()) {
    offsets = std::fopen((tables + "/journal-offsets.txt").c_str(), "w");
    sweep = std::fopen((tables + "/journal-sweep.txt").c_str(), "w");
    if (offsets == nullptr || sweep == nullptr) bench::fail("cannot write the tables in " + tables);
  }
  enterPrivateNamespaces();
  bench::setUp();
  capSendBuffer.store(true);

  Drain drain;
  platform::journal::Client client{std::string(kSocketPath), "/dev/shm"};
  if (auto ec = client.start()) bench::fail("our client's start: " + ec.message());

  const Entry small(100);
  const Entry large(4 * 1024 * 1024);
  checkSame(drain, client, small, false);
  offsetLine(offsets, "journal4m", large, checkSame(drain, client, large, true));

  registerPair("journal100", client, small);
  registerPair("journal4m", client, large);

  platform::journal::Client identified{std::string(kSocketPath), "/dev/shm"};
  if (auto ec = identified.identify()) bench::fail("identify: " + ec.message());
  const IdentifiedEntry smallIdentified(100, platform::base::SourceLocation::current());
  checkSameIdentified(drain, identified, smallIdentified);
  benchmark::RegisterBenchmark("journal100_identified_ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (auto ec = identified.send(6, smallIdentified.message, smallIdentified.fields,
                                    std::nullopt, smallIdentified.where)) {
        state.SkipWithError(("send: " + ec.message()).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  })->UseRealTime();
  benchmark::RegisterBenchmark("journal100_identified_sd", [&](benchmark::State& state) {
    for (auto _ : state) {
      if (int r = smallIdentified.sdSend(); r < 0) {
        state.SkipWithError(
            (std::string("sd_journal_sendv_with_location: ") + std::strerror(-r)).c_str());
        break;
      }
    }
    state.SetItemsProcessed(state.iterations());
  })->UseRealTime();

  // How the cost grows with the size of the entry: fresh strings, as a caller has them.
  std::vector<std::unique_ptr<Entry>> sizes;
  for (std::size_t kib : {1, 4, 16, 64, 256, 1024, 4096, 16384}) {
    sizes.push_back(std::make_unique<Entry>(kib * 1024));
    const std::string row = "journalsize" + std::to_string(kib) + "k";
    if (sizes.back()->bytes() > client.datagramLimit()) {
      offsetLine(offsets, row, *sizes.back(), checkSame(drain, client, *sizes.back(), true));
    }
    registerPair(row, client, *sizes.back());
  }
  // The same in buffers the caller aligned to a page.
  for (std::size_t kib : {1024, 4096, 16384}) {
    sizes.push_back(std::make_unique<Entry>(kib * 1024, 0));
    const std::string row = "journalaligned" + std::to_string(kib) + "k";
    offsetLine(offsets, row, *sizes.back(), checkSame(drain, client, *sizes.back(), true));
    registerPair(row, client, *sizes.back());
  }
  if (offsets != nullptr) std::fclose(offsets);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (sweep != nullptr) {
    sweepOffsets(drain, client, sweep);
    std::fclose(sweep);
  }
  return 0;
}
