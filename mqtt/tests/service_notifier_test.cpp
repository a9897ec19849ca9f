/*
 * Tests the service notifier end to end: a Listener binds a local datagram socket where
 * NOTIFY_SOCKET will point, and the tests read back the datagrams the notifier sends. The
 * environment comes from a map through env_of, so each case sets NOTIFY_SOCKET, WATCHDOG_USEC and
 * WATCHDOG_PID without touching the process environment. Addresses the notifier cannot use must
 * leave it disabled and open no descriptor. Sends that cannot be delivered must neither block nor
 * fail.
 */
#include "service_notifier.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/map_environment.hpp"

namespace zelo::mqtt {
namespace {

using namespace std::chrono_literals;

// A datagram socket bound where $NOTIFY_SOCKET will name it: a path in a temporary
// directory, or an abstract name.
class Listener {
 public:
  explicit Listener(bool abstract = false) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = 0;
    if (abstract) {
      // The pid in the name keeps test processes running at once apart; the leading '@' stands for
      // sun_path's zero first byte.
      name_ = "@zelo-notify-test-" + std::to_string(::getpid());
      // Copies the name without the '@' from sun_path[1]; sun_path[0] stays zero because the
      // address was value-initialized.
      name_.copy(address.sun_path + 1, name_.size() - 1, 1);
      // An abstract address length counts the zero byte (the '@') but no terminator.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    } else {
      // mkdtemp replaces the XXXXXX in place, which is why it gets dir_.data().
      dir_ = (std::filesystem::temp_directory_path() / "zelo-notify-XXXXXX").string();
      if (::mkdtemp(dir_.data()) == nullptr) throw std::runtime_error("mkdtemp");
      name_ = dir_ + "/notify";
      name_.copy(address.sun_path, name_.size());
      // A path address length includes the terminating zero, already present from the
      // value-initialized address.
      length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size() + 1);
    }
    // A failed socket() is caught here too, before bind would use the bad descriptor.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
      throw std::runtime_error("cannot bind the notification socket");
    }
  }
  ~Listener() {
    ::close(fd_);
    // Removes the socket file with its directory; an abstract name leaves nothing on disk and dir_
    // stays empty.
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  const std::string& name() const { return name_; }
  // The datagrams queued so far; a local datagram is queued by the time sendto returns.
  std::vector<std::string> take() {
    std::vector<std::string> got;
    char buffer[4096];
    // Each recv takes one datagram, so each entry is one notification; MSG_DONTWAIT makes recv
    // fail once the queue is empty, which ends the loop.
    for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) got.emplace_back(buffer, n);
    return got;
  }

 private:
  int fd_ = -1;
  std::string dir_;
  std::string name_;
};

long long monotonic_usec() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds on CLOCK_MONOTONIC, the clock the MONOTONIC_USEC stamp is compared against.
  return static_cast<long long>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::size_t open_descriptors() {
  // Counts the entries of /proc/self/fd; comparing two counts shows whether a descriptor was left
  // open.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                std::filesystem::directory_iterator()));
}

TEST(ServiceNotifier, SendsEachNotificationAsOneDatagram) {
  // Each case runs once with a filesystem path and once with an abstract name.
  for (bool abstract : {false, true}) {
    Listener listener(abstract);
    ServiceNotifier notifier = ServiceNotifier::from_environment(zelo::testing::env_of({{"NOTIFY_SOCKET", listener.name()}}));
    ASSERT_TRUE(notifier.enabled()) << listener.name();
    notifier.ready("12 devices\non the broker");
    notifier.status("reconnecting");
    notifier.watchdog();
    notifier.stopping();
    // The newline in the ready text arrives as a space, so the status stays one line, and READY
    // and STATUS share one datagram.
    EXPECT_EQ(listener.take(), (std::vector<std::string>{"READY=1\nSTATUS=12 devices on the broker",
                                                         "STATUS=reconnecting", "WATCHDOG=1", "STOPPING=1"}))
        << listener.name();

    // The stamp must fall between two clock readings taken around reloading().
    const long long before = monotonic_usec();
    notifier.reloading();
    const long long after = monotonic_usec();
    const std::vector<std::string> reload = listener.take();
    ASSERT_EQ(reload.size(), 1u);
    const std::string prefix = "RELOADING=1\nMONOTONIC_USEC=";
    ASSERT_TRUE(reload[0].starts_with(prefix)) << reload[0];
    const long long stamp = std::stoll(reload[0].substr(prefix.size()));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
  }
}

TEST(ServiceNotifier, WithoutAUsableSocketNothingIsOpenedOrSent) {
  // A leading '/' plus sizeof(sun_path) characters is longer than sun_path can hold.
  const std::string too_long = "/" + std::string(sizeof(sockaddr_un::sun_path), 'x');
  // Unset, empty, relative, a bare "@" (an abstract name with nothing after it), too long, and a
  // vsock address each leave the notifier disabled.
  for (const std::map<std::string, std::string>& env : std::vector<std::map<std::string, std::string>>{
           {}, {{"NOTIFY_SOCKET", ""}}, {{"NOTIFY_SOCKET", "relative/path"}}, {{"NOTIFY_SOCKET", "@"}},
           {{"NOTIFY_SOCKET", too_long}}, {{"NOTIFY_SOCKET", "vsock:2:1234"}}}) {
    const std::size_t descriptors = open_descriptors();
    ServiceNotifier notifier = ServiceNotifier::from_environment(zelo::testing::env_of(env));
    // A disabled notifier stays disabled after a move, and its sends do nothing.
    ServiceNotifier moved = std::move(notifier);
    EXPECT_FALSE(moved.enabled());
    moved.ready("ready");
    moved.reloading();
    moved.watchdog();
    EXPECT_EQ(open_descriptors(), descriptors);
  }
  // Without a socket there is no watchdog to feed.
  EXPECT_EQ(ServiceNotifier::from_environment(zelo::testing::env_of({{"WATCHDOG_USEC", "200000"}})).watchdog_interval(),
            std::nullopt);
}

TEST(ServiceNotifier, TheWatchdogIsFedAtHalfItsTimeoutWhenItWatchesThisProcess) {
  const std::string self = std::to_string(::getpid());
  const std::string other = std::to_string(::getpid() + 1);
  struct Case {
    std::optional<std::string> usec;
    std::optional<std::string> pid;
    std::optional<std::chrono::microseconds> interval;
  };
  const std::vector<Case> cases = {
      {"200000", std::nullopt, 100ms}, {"30000000", self, 15s},      {"200000", "", 100ms},
      {"200000", other, std::nullopt}, {"200000", "x", std::nullopt}, {std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt}, {"0", std::nullopt, std::nullopt}, {"abc", std::nullopt, std::nullopt},
      {"-5", std::nullopt, std::nullopt}, {"200000 ", std::nullopt, std::nullopt},
  };
  Listener listener;
  for (const Case& c : cases) {
    std::map<std::string, std::string> env{{"NOTIFY_SOCKET", listener.name()}};
    if (c.usec) env["WATCHDOG_USEC"] = *c.usec;
    if (c.pid) env["WATCHDOG_PID"] = *c.pid;
    EXPECT_EQ(ServiceNotifier::from_environment(zelo::testing::env_of(env)).watchdog_interval(), c.interval)
        << c.usec.value_or("(unset)") << " " << c.pid.value_or("(unset)");
  }
}

TEST(ServiceNotifier, ASendThatCannotGoThroughNeitherBlocksNorFails) {
  // Nobody reads: the queue fills and further sends are dropped instead of waiting.
  Listener listener;
  ServiceNotifier full = ServiceNotifier::from_environment(zelo::testing::env_of({{"NOTIFY_SOCKET", listener.name()}}));
  // Ten thousand sends overfill the unread queue; the loop ending shows a send does not wait, and
  // the datagrams already queued are still there.
  for (int i = 0; i < 10000; ++i) full.watchdog();
  EXPECT_FALSE(listener.take().empty());

  // Nobody listens at all.
  std::string gone;
  {
    Listener removed;
    gone = removed.name();
  }
  ServiceNotifier missing = ServiceNotifier::from_environment(zelo::testing::env_of({{"NOTIFY_SOCKET", gone}}));
  // Enabled follows from the address alone; the sends below must return without throwing.
  EXPECT_TRUE(missing.enabled());
  missing.ready("ready");
  missing.stopping();
}

}  // namespace
}  // namespace zelo::mqtt
