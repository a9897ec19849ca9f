// Prints the device events of the account whose API key is in ZELO_API_KEY, one line
// per event, until Ctrl-C or until the service ends the stream.
// Usage: print_events [DEVICE_ID...]

#include <atomic>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <zelo/json/json.hpp>
#include <zelo/mq/mq.hpp>

namespace {

void print(const zelo::mq::MqEvent& event) {
  std::visit(
      [](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, zelo::mq::DevicePropertyChange>) {
          std::cout << e.dev_id << " properties:";
          for (const auto& item : e.status) std::cout << ' ' << item.code << '=' << zelo::json::to_compact(item.value);
        } else if constexpr (std::is_same_v<T, zelo::mq::OnlineStatusChange>) {
          std::cout << e.dev_id << " is " << e.status << " since " << e.time;
        } else {
          std::cout << "other: " << e.message;  // already compact JSON text
        }
        std::cout << std::endl;
      },
      event);
}

}  // namespace

int main(int argc, char** argv) {
  auto builder = zelo::mq::MqClient::builder();
  if (argc > 1) builder.device_ids({argv + 1, argv + argc});
  auto client = builder.build();
  if (!client) {
    std::cerr << client.error().display() << '\n';
    return 1;
  }

  // The runtime: an io_context on a few worker threads runs the connection task, which
  // starts once they run it.
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  auto events = client->connect(io.get_executor());
  if (!events) {
    std::cerr << events.error().display() << '\n';
    return 1;
  }

  // Ctrl-C wakes the wait below instead of ending the process.
  boost::asio::signal_set signals(io, SIGINT);
  std::atomic<bool> interrupted{false};
  signals.async_wait([&interrupted, waker = events->waker()](const boost::system::error_code& ec, int) {
    if (ec) return;
    interrupted = true;
    waker.wake();
  });

  // A handler that throws (e.g. out of memory) ends run(); so does the program then,
  // from the loop below, which ends each line it prints.
  std::atomic<bool> failed{false};
  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) {
    workers.emplace_back([&io, &failed, waker = events->waker()] {
      try {
        io.run();
      } catch (...) {
        failed = true;
        waker.wake();
      }
    });
  }

  int code = 0;
  for (;;) {
    zelo::mq::Received got = events->recv();
    if (got.status == zelo::mq::RecvStatus::Event) {
      print(*got.event);
    } else if (got.status == zelo::mq::RecvStatus::Woken && failed) {
      client->stop();
      std::cerr << "the event loop failed" << std::endl;
      code = 1;
      break;
    } else if (got.status == zelo::mq::RecvStatus::Woken && interrupted) {
      client->stop();
      std::cout << "interrupted" << std::endl;
      break;
    } else if (got.status == zelo::mq::RecvStatus::Closed) {
      // The service ended the stream: it says why (a stop would have been ours).
      std::optional<zelo::mq::StreamEnd> end = events->end();
      std::cerr << (end ? end->text : "the connection task was lost") << std::endl;
      break;
    }
  }

  io.stop();
  for (auto& t : workers) t.join();
  return code;
}
