// Awaiting the host's callback operations (file dialogs, printing) from a command without blocking a runtime
// thread: the callback posts the answer back to the awaiting coroutine's executor. A callback that the host drops
// without calling answers "channel closed", so no command waits forever.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/app_state.hpp"
#include "base/runtime.hpp"
#include "platform/host.hpp"

namespace shell {

namespace detail {

// One answer, delivered once: by the callback, or by the destructor when every copy of the callback went away.
template <class T, class Handler, class Executor>
class OneShot {
 public:
  OneShot(Handler h, Executor ex) : handler_(std::move(h)), ex_(std::move(ex)) {}
  ~OneShot() { deliver(T(fail("channel closed"))); }
  OneShot(const OneShot&) = delete;
  OneShot& operator=(const OneShot&) = delete;

  void deliver(T value) {
    std::optional<Handler> h;
    {
      std::lock_guard lock(m_);
      if (!handler_) return;
      h.emplace(std::move(*handler_));
      handler_.reset();
    }
    asio::post(ex_, [h = std::move(*h), value = std::move(value)]() mutable { std::move(h)(std::move(value)); });
  }

 private:
  std::mutex m_;
  std::optional<Handler> handler_;
  Executor ex_;
};

}  // namespace detail

// Runs start(callback) and waits for the callback's value. T must be constructible from an Error. `start` is
// taken by reference and must outlive the wait: callers name it and await at once. (GCC 12 destroys twice what a
// coroutine call inside a co_await expression is given by value, so nothing owning is handed over that way.)
template <class T, class Start>
rt::Task<T> await_callback(Start& start) {
  auto ex = co_await asio::this_coro::executor;
  auto initiate = [ex, &start](auto handler) mutable {
    using H = decltype(handler);
    auto shot = std::make_shared<detail::OneShot<T, H, decltype(ex)>>(std::move(handler), ex);
    start([shot](T value) { shot->deliver(std::move(value)); });
  };
  T value = co_await asio::async_initiate<decltype(asio::use_awaitable), void(T)>(initiate, asio::use_awaitable);
  co_return value;
}

// The native file or folder dialog, answered on the main thread. `request` must outlive the wait.
inline rt::Task<Result<platform::DialogAnswer>> ask_file(AppState& app, const platform::FileDialog& request) {
  platform::Host* host = &app.host;
  const platform::FileDialog* asked = &request;
  auto start = [host, asked](platform::DialogDone done) { host->file_dialog(*asked, std::move(done)); };
  Result<platform::DialogAnswer> answer = co_await await_callback<Result<platform::DialogAnswer>>(start);
  co_return answer;
}

// The page's print dialog on the paper the page asked for; whether the dialog is already over, or the failure.
inline rt::Task<Result<bool>> print_page(AppState& app, std::optional<platform::Paper> paper) {
  platform::Host* host = &app.host;
  auto start = [host, paper](platform::PrintDone done) { host->print(paper, std::move(done)); };
  Result<bool> printed = co_await await_callback<Result<bool>>(start);
  co_return printed;
}

}  // namespace shell
