#include "subscribe/subscribe.hpp"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#include <boost/asio/signal_set.hpp>

#include "subscribe/async_runtime.hpp"
#include "subscribe/event_stream.hpp"
#include "subscribe/line_writer.hpp"
#include "subscribe/subscribe_options.hpp"
#include "zelo/mq/client.hpp"

namespace zelo::cli {

namespace {

// The result of a command whose runtime failed with `failure`. Running out of memory
// is reported as for any other command.
Result<json::Value> runtime_failed(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return fail(std::string("Event loop failed: ") + e.what());
  } catch (...) {
    return fail("Event loop failed.");
  }
}

Result<json::Value> subscribe(const CommandArgs& args, const Environment& env) {
  const SubscribeOptions options = read_subscribe_options(args.flags);

  Result<std::unique_ptr<AsyncRuntime>> runtime = AsyncRuntime::start();
  if (!runtime) return std::unexpected(runtime.error());

  // Every setting comes from `env`, none from the library's reading of the process
  // environment. run() made the API client from `env`: the key is there.
  mq::MqClientBuilder builder = mq::MqClient::builder();
  builder.api_key(usable_variable(env, "ZELO_API_KEY").value_or(""));
  builder.ca_file(usable_variable(env, "SSL_CERT_FILE", VariableContent::bytes));
  builder.proxies(proxy_settings_from(env));
  if (std::optional<std::string> url = usable_variable(env, "ZELO_MQ_URL")) builder.uri(std::move(*url));
  if (options.device_ids) builder.device_ids(*options.device_ids);
  std::expected<mq::MqClient, mq::MqError> client = builder.build();
  if (!client) return fail(client.error().display());

  std::expected<mq::EventReceiver, mq::MqError> events = client->connect((*runtime)->context().get_executor());
  if (!events) return fail(events.error().display());

  // A runtime that fails ends the command as an interrupt does, on this thread, so that
  // no line is cut short by the process's end.
  (*runtime)->when_failed([&client, waker = events->waker()] {
    client->stop();
    waker.wake();
  });

  // A wait for standard output ends at the wake of an interrupt.
  const mq::EventReceiver& receiver = *events;
  FdLineWriter out(STDOUT_FILENO,
                   Interrupt{.fd = receiver.wake_descriptor(),
                             .pending = [&receiver] { return receiver.wake_pending(); },
                             .pending_when_readable = [&receiver] { return receiver.wake_pending_when_readable(); }});
  StreamEnd end = StreamEnd::Drained;
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t previous_mask;
  {
    // From the first wait on, SIGINT only ends the loop.
    boost::asio::signal_set interrupts((*runtime)->context(), SIGINT);
    interrupts.async_wait([&client, waker = events->waker()](const boost::system::error_code& ec, int) {
      if (ec) return;
      client->stop();
      waker.wake();
    });
    end = stream_events(*events, options.kinds, out, [&runtime] { return (*runtime)->failure() != nullptr; });
    // Workers joined before the signal set goes: no handler can run past this point.
    (*runtime)->shutdown();
    // Destroying the signal set puts back the default action, which would let another
    // SIGINT end the process before its last lines: SIGINT is held back meanwhile (on
    // this thread; the runtime's threads block every signal from their start), then
    // ignored, which drops one held back, for the rest of the process.
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask);
  }
  std::signal(SIGINT, SIG_IGN);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  // The front end's null must not wait for an output that stopped taking lines either.
  if (end == StreamEnd::Interrupted) out.stop_waiting_on_output();
  const std::exception_ptr failure = (*runtime)->failure();
  // After an interrupt or a failure the process ends next: what the runtime holds (a
  // connection attempt still resolving its host, which its end would wait for) is
  // left to it. A task that ended by itself leaves nothing to wait for.
  if (end != StreamEnd::Drained || failure) AsyncRuntime::abandon(std::move(*runtime));
  if (failure) return runtime_failed(failure);
  return json::Value(nullptr);
}

}  // namespace

Result<JsonResult> run_subscribe(const CommandArgs& args, CommandContext& ctx) {
  // Lines go straight to the descriptor; nothing may sit in the stream buffers before them.
  std::cout.flush();
  std::fflush(stdout);
  ignore_broken_pipe();
  return subscribe(args, ctx.env);
}

}  // namespace zelo::cli
