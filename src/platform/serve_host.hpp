// The headless host (`--serve`): the same program without a window. Binds 127.0.0.1 only; every request needs
// the run's token; commands at POST /ipc/<name>, events at GET /events, the front end at GET /.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host.hpp"

struct AppState;
class Dispatcher;
class TestHooks;

namespace platform {

class ServeHost : public Host {
 public:
  ServeHost();
  ~ServeHost() override;

  // Binds 127.0.0.1:port (0: any free port); gives the port.
  Result<int> bind(int port);
  // What requests reach; set before run().
  void attach(AppState& app, const Dispatcher& dispatcher, const TestHooks* hooks);
  const std::string& token() const { return token_; }
  std::string serving_line() const;

  // Serves on the server's threads and runs the main loop on the calling thread until quit(); gives the code.
  int run();

  void emit(std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  void quit(int code) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_;
};

}  // namespace platform
