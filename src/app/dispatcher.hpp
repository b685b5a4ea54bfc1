// The command dispatcher: the one table from command name to handler. Synchronous handlers run on the main
// thread; asynchronous ones as tasks on the runtime. Each area lists its commands in its register_commands.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "platform/host.hpp"
#include "records/args.hpp"

struct AppState;

using Reply = Result<Json>;
using records::Args;

class Dispatcher {
 public:
  using SyncHandler = std::function<Reply(AppState&, const Args&)>;
  using AsyncHandler = std::function<rt::Task<Reply>(AppState&, const Args&)>;
  using Done = std::function<void(Reply)>;

  void add_sync(std::string name, SyncHandler fn);
  void add_async(std::string name, AsyncHandler fn);

  bool has(std::string_view name) const;
  bool is_sync(std::string_view name) const;
  std::vector<std::string> names() const;

  // Starts the command. false for an unknown name (nothing runs, `done` is not called); otherwise `done` gets
  // exactly one answer, on the main thread for synchronous commands and on the runtime for the rest.
  bool invoke(AppState& app, const std::string& name, Json args, Done done) const;

  // Runs a command and waits for its answer; unknown names answer "Command <name> not found". For tests and
  // the headless host.
  Reply call(AppState& app, const std::string& name, Json args = Json::object()) const;

 private:
  struct Entry {
    SyncHandler sync;
    AsyncHandler async;
  };
  std::map<std::string, Entry, std::less<>> table_;
};

using platform::not_found_text;

// Every area's register_commands, in one place.
void register_all_commands(Dispatcher& d);
