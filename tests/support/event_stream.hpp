// The server-sent events of the program under --serve, for end-to-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/process.hpp"

namespace testing_support {

// The server-sent events of one connection, collected on a thread of their own.
class EventStream {
 public:
  explicit EventStream(const ServedApp& app) : client_(app.client()) {
    client_.set_read_timeout(std::chrono::seconds(60));
    thread_ = std::thread([this, headers = app.auth()] {
      auto opened = [this](const httplib::Response&) {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
        return true;
      };
      client_.Get("/events", headers, opened, [this](const char* data, std::size_t n) {
        std::lock_guard lock(m_);
        buffer_.append(data, n);
        for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
          const std::string block = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          std::smatch m;
          if (std::regex_search(block, m, std::regex("event: (.*)\ndata: (.*)"))) events_.push_back(m[1].str() + "=" + m[2].str());
        }
        cv_.notify_all();
        return true;
      });
      std::lock_guard lock(m_);
      ended_ = true;
      cv_.notify_all();
    });
    // The host registers the subscription before it sends the headers: once they arrived, no event is missed.
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ || ended_; });
  }
  ~EventStream() {
    client_.stop();
    thread_.join();
  }

  // Waits until `count` events arrived (or `within` passed); gives all of them.
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds within = std::chrono::seconds(2)) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, within, [&] { return events_.size() >= count; });
    return events_;
  }
  // The events so far, after a short pause in which more could arrive.
  std::vector<std::string> settled(std::chrono::milliseconds pause = std::chrono::milliseconds(150)) {
    std::this_thread::sleep_for(pause);
    std::lock_guard lock(m_);
    return events_;
  }
  // The same, keeping only the events whose name starts with `prefix` (other areas speak on the same stream).
  std::vector<std::string> settled_named(std::string_view prefix,
                                         std::chrono::milliseconds pause = std::chrono::milliseconds(150)) {
    std::vector<std::string> kept;
    for (auto& e : settled(pause)) {
      if (e.starts_with(prefix)) kept.push_back(std::move(e));
    }
    return kept;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  std::string buffer_;
  std::vector<std::string> events_;
  bool open_ = false;
  bool ended_ = false;
};

}  // namespace testing_support
