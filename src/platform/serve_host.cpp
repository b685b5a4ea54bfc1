// Headless host on cpp-httplib.
#include "platform/serve_host.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <thread>

#include <httplib.h>
#include <openssl/rand.h>

#include "platform/csp.hpp"

namespace platform {

namespace {
std::string random_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // no token, no safe server
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// Constant-time comparison of equal-length secrets.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t pos = 0;
  while (pos < header.size()) {
    auto end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    auto part = header.substr(pos, end - pos);
    auto first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
    if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

struct Subscriber {
  std::deque<std::string> queue;
  bool closed = false;
};
}  // namespace

struct ServeHost::Impl {
  httplib::Server server;
  int port = 0;
  Wiring wiring;

  std::mutex main_m;
  std::condition_variable main_cv;
  std::deque<std::function<void()>> main_q;
  bool quitting = false;
  int exit_code = 0;
  std::atomic<bool> loop_done{false};

  std::mutex ev_m;
  std::condition_variable ev_cv;
  std::list<std::shared_ptr<Subscriber>> subscribers;
  std::atomic<bool> stopping{false};
};

ServeHost::ServeHost() : impl_(std::make_unique<Impl>()), token_(random_token()) {}

ServeHost::~ServeHost() {
  impl_->stopping = true;
  impl_->ev_cv.notify_all();
  impl_->server.stop();
}

Result<int> ServeHost::bind(int port) {
  int bound = port == 0 ? impl_->server.bind_to_any_port("127.0.0.1") : (impl_->server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return fail("cannot bind 127.0.0.1:" + std::to_string(port));
  impl_->port = bound;
  return bound;
}

std::string ServeHost::serving_line() const {
  return "serving http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + token_;
}

void ServeHost::attach(Wiring wiring) {
  Impl& im = *impl_;
  im.wiring = std::move(wiring);
  auto& srv = im.server;
  // Event streams hold a thread each; leave room for them beside the command calls.
  srv.new_task_queue = [] { return new httplib::ThreadPool(16); };
  // Replies are small; without this, delayed ACKs hold each one back for tens of milliseconds.
  srv.set_tcp_nodelay(true);
  const std::string token = token_;
  const std::string csp_base = im.wiring.csp;

  // Every request: the Host header must name this loopback address and port, and the token must come with it.
  srv.set_pre_routing_handler([&im, token](const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    const std::string port = std::to_string(im.port);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
      res.status = 403;
      return httplib::Server::HandlerResponse::Handled;
    }
    bool ok = false;
    if (req.has_param("token") && same_secret(req.get_param_value("token"), token)) ok = true;
    auto auth = req.get_header_value("Authorization");
    if (!ok && auth.rfind("Bearer ", 0) == 0 && same_secret(auth.substr(7), token)) ok = true;
    if (!ok && same_secret(cookie_value(req.get_header_value("Cookie"), "lumivane_token"), token)) ok = true;
    if (!ok) {
      res.status = 403;
      res.set_content("\"forbidden\"", "application/json");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  auto serve_file = [&im, token, csp_base](const httplib::Request& req, httplib::Response& res, const std::string& path) {
    auto file = im.wiring.asset ? im.wiring.asset(path) : std::nullopt;
    if (!file) {
      res.status = 404;
      return;
    }
    if (path == "/index.html") {
      res.set_header("Content-Security-Policy", page_csp(csp_base, file->csp_hashes));
      res.set_header("Cache-Control", "no-store");
      if (req.has_param("token")) {
        res.set_header("Set-Cookie", "lumivane_token=" + token + "; HttpOnly; SameSite=Strict; Path=/");
      }
    }
    res.set_content(std::move(file->body), file->mime);
  };

  srv.Get("/", [serve_file](const httplib::Request& req, httplib::Response& res) { serve_file(req, res, "/index.html"); });

  srv.Get("/events", [&im](const httplib::Request&, httplib::Response& res) {
    auto sub = std::make_shared<Subscriber>();
    {
      std::lock_guard lock(im.ev_m);
      im.subscribers.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&im, sub](std::size_t, httplib::DataSink& sink) {
          std::unique_lock lock(im.ev_m);
          if (sub->queue.empty()) {
            im.ev_cv.wait_for(lock, std::chrono::seconds(15), [&] { return !sub->queue.empty() || im.stopping; });
          }
          if (im.stopping) {
            sink.done();
            return false;
          }
          if (sub->queue.empty()) {
            lock.unlock();
            return sink.write(": keep-alive\n\n", 14);  // finds closed connections
          }
          std::string chunk;
          while (!sub->queue.empty()) {
            chunk += sub->queue.front();
            sub->queue.pop_front();
          }
          lock.unlock();
          return sink.write(chunk.data(), chunk.size());
        },
        [&im, sub](bool) {
          std::lock_guard lock(im.ev_m);
          im.subscribers.remove(sub);
        });
  });

  srv.Post(R"(/ipc/([^/]+))", [this, &im](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    Json args = Json::object();
    if (!req.body.empty()) {
      auto parsed = json::parse(req.body);
      if (!parsed || !parsed->is_object()) {
        res.status = 400;
        std::string why = parsed ? "the arguments must be a JSON object" : parsed.error().key;
        res.set_content(json::dump(Json("invalid args for command `" + name + "`: " + why)), "application/json");
        return;
      }
      args = std::move(*parsed);
    }
    if (name.rfind("window.", 0) == 0) {
      // The front end's own window operations: not application commands, answered by the pretend window.
      Result<Json> r = fail(not_found_text(name));
      bool closed = false;
      run_on_main([&] { r = recorder_.window_op(name, args, closed); });
      if (closed) quit(0);
      res.status = r ? 200 : (r.error().key == not_found_text(name) ? 404 : 400);
      res.set_content(r ? json::dump(*r) : json::dump(Json(r.error().key)), "application/json");
      return;
    }
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto fut = promise->get_future();
    if (!im.wiring.invoke || !im.wiring.invoke(name, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); })) {
      res.status = 404;
      res.set_content(json::dump(Json(not_found_text(name))), "application/json");
      return;
    }
    Result<Json> r = fut.get();
    if (r) {
      res.status = 200;
      res.set_content(json::dump(*r), "application/json");
    } else {
      res.status = 400;
      res.set_content(json::dump(Json(r.error().key)), "application/json");
    }
  });

  srv.Post(R"(/test/([^/]+))", [&im](const httplib::Request& req, httplib::Response& res) {
    if (!im.wiring.test_hook) {
      res.status = 404;
      return;
    }
    Json body = Json::object();
    if (!req.body.empty()) {
      auto parsed = json::parse(req.body);
      if (!parsed) {
        res.status = 400;
        res.set_content(json::dump(Json(parsed.error().key)), "application/json");
        return;
      }
      body = std::move(*parsed);
    }
    auto answer = im.wiring.test_hook(req.matches[1], body);
    if (!answer) {
      res.status = 404;
      return;
    }
    auto& r = *answer;
    res.status = r ? 200 : 400;
    res.set_content(r ? json::dump(*r) : json::dump(Json(r.error().key)), "application/json");
  });

  srv.Get(R"(/.+)", [serve_file](const httplib::Request& req, httplib::Response& res) { serve_file(req, res, req.path); });
}

int ServeHost::run() {
  Impl& im = *impl_;
  std::thread http([&im] { im.server.listen_after_bind(); });
  // stop() acts only on a server that is already listening: a quit that came early (a signal right after the
  // serving line) would otherwise leave the listener running and the join below waiting for ever.
  for (int i = 0; i < 500 && !im.server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(im.main_m);
      im.main_cv.wait(lock, [&] { return im.quitting || !im.main_q.empty(); });
      if (im.main_q.empty() && im.quitting) break;
      fn = std::move(im.main_q.front());
      im.main_q.pop_front();
    }
    fn();
  }
  im.loop_done = true;
  im.stopping = true;
  im.ev_cv.notify_all();
  im.server.stop();
  http.join();
  return im.exit_code;
}

void ServeHost::emit(std::string_view event, const Json& payload) {
  std::string chunk = "event: " + std::string(event) + "\ndata: " + json::dump(payload) + "\n\n";
  {
    std::lock_guard lock(impl_->ev_m);
    for (auto& s : impl_->subscribers) s->queue.push_back(chunk);
  }
  impl_->ev_cv.notify_all();
}

void ServeHost::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(impl_->main_m);
    impl_->main_q.push_back(std::move(fn));
  }
  impl_->main_cv.notify_one();
}

void ServeHost::run_on_main(const std::function<void()>& fn) {
  struct Call {
    std::mutex m;
    bool started = false;
    bool abandoned = false;
    std::promise<void> done;
  };
  auto call = std::make_shared<Call>();
  auto fut = call->done.get_future();
  post_main([&fn, call] {
    {
      std::lock_guard lock(call->m);
      if (call->abandoned) return;
      call->started = true;
    }
    fn();
    call->done.set_value();
  });
  // Once the main loop has ended nothing more runs there; the caller then gets no answer rather than waiting.
  while (fut.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    if (!impl_->loop_done.load()) continue;
    std::lock_guard lock(call->m);
    if (!call->started) {
      call->abandoned = true;
      return;
    }
  }
}

void ServeHost::set_window_events(WindowEvents* events) { recorder_.set_window_events(events); }
void ServeHost::show_window() { recorder_.show_window(); }
Status ServeHost::hide_window() { return recorder_.hide_window(); }
WindowState ServeHost::window_state() { return recorder_.window_state(); }
void ServeHost::file_dialog(FileDialog request, DialogDone done) { done(recorder_.file_dialog(request)); }
void ServeHost::print(StatusDone done) { done(recorder_.print()); }
Status ServeHost::open_url(const std::string& url) { return recorder_.open_url(url); }
Status ServeHost::reveal(const std::filesystem::path& file) { return recorder_.reveal(file); }
Status ServeHost::tray_build(const TrayTexts& texts) { return recorder_.tray_build(texts); }
void ServeHost::tray_set_texts(const TrayTexts& texts) { recorder_.tray_set_texts(texts); }
Recorder* ServeHost::recorder() { return &recorder_; }

void ServeHost::quit(int code) {
  {
    std::lock_guard lock(impl_->main_m);
    if (!impl_->quitting) impl_->exit_code = code;
    impl_->quitting = true;
  }
  impl_->main_cv.notify_all();
}

}  // namespace platform
