// Dispatcher: name lookup, sync/async split, and the safety net around every handler.
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"

#include <future>

namespace {
// An exception escaping a handler is a fault: report it as a crash and answer an error text.
Reply answer_failure(const std::string& name, std::exception_ptr ep) {
  // The exception's details go only to the report; the caller gets a fixed text.
  rt::Runtime::report_failure("command " + name, ep);
  return fail("internal error");
}
}  // namespace

// Exactly one of the two handlers is filled, and is_sync and invoke choose by that. Registering a
// name again replaces its earlier entry.
void Dispatcher::add_sync(std::string name, SyncHandler fn) { table_[std::move(name)] = Entry{std::move(fn), {}}; }
void Dispatcher::add_async(std::string name, AsyncHandler fn) { table_[std::move(name)] = Entry{{}, std::move(fn)}; }

bool Dispatcher::has(std::string_view name) const { return table_.find(name) != table_.end(); }

bool Dispatcher::is_sync(std::string_view name) const {
  auto it = table_.find(name);
  return it != table_.end() && static_cast<bool>(it->second.sync);
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : table_) out.push_back(k);
  return out;
}

bool Dispatcher::invoke(AppState& app, const std::string& name, Json args, Done done) const {
  // A command registered under a name outside 3 to 30 characters could not be started.
  if (name.size() < 3 || name.size() > 30) return false;
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  const Entry& e = it->second;
  // Null, an array or a plain value becomes an empty object, so handlers can rely on getting an
  // object.
  if (!args.is_object()) args = Json::object();
  if (e.sync) {
    app.host.post_main([&app, name, fn = e.sync, args = std::move(args), done = std::move(done)]() mutable {
      Reply r;
      try {
        r = fn(app, Args(name, std::move(args)));
      } catch (...) {
        r = answer_failure(name, std::current_exception());
      }
      // Outside the try block, so an exception from done is not taken for a handler's failure and
      // done is not called twice.
      done(std::move(r));
    });
    return true;
  }
  // Captures nothing on purpose: the closure is gone once invoke returns, while parameters are
  // kept in the coroutine's own frame.
  auto task = [](AppState& a, std::string n, AsyncHandler fn, Json payload, Done d) -> rt::Task<void> {
    Args owned(n, std::move(payload));  // lives in this frame for the whole handler
    Reply r;
    try {
      r = co_await fn(a, owned);
    } catch (...) {
      r = answer_failure(n, std::current_exception());
    }
    d(std::move(r));
  };
  asio::co_spawn(app.runtime.io(), task(app, name, e.async, std::move(args), std::move(done)), asio::detached);
  return true;
}

Reply Dispatcher::call(AppState& app, const std::string& name, Json args) const {
  // Shared because std::function needs a copyable callable and std::promise can only be moved.
  auto promise = std::make_shared<std::promise<Reply>>();
  auto fut = promise->get_future();
  if (!invoke(app, name, std::move(args), [promise](Reply r) { promise->set_value(std::move(r)); })) {
    return fail(not_found_text(name));
  }
  // Blocks the calling thread, so it must not be the thread that has to run the handler.
  return fut.get();
}
