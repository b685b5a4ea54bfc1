// The headless host under load, from outside: open event streams, slow connections, bodies over the limit or
// without the token, the connection cap, kept-alive round trips, ending under load, and a second start
// while the first instance's socket is flooded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/serve_host.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

namespace {

using testing_support::Program;
using testing_support::ServedApp;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A socket connected to 127.0.0.1:port; -1 when the connection failed.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// A raw TCP connection to the host, for requests no well-behaved client sends.
class Raw {
 public:
  explicit Raw(int port) : fd_(connect_loopback(port)) {}
  ~Raw() {
    if (fd_ >= 0) ::close(fd_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  bool ok() const { return fd_ >= 0; }
  bool send(const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      auto n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads until `until` appears, the peer closes, or the time is up; gives what came.
  std::string read(const std::string& until, milliseconds within) {
    auto deadline = Clock::now() + within;
    while (got_.find(until) == std::string::npos) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
      char buf[4096];
      auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      got_.append(buf, static_cast<std::size_t>(n));
    }
    return got_;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  std::string got_;
  bool closed_ = false;
};

std::string head(const ServedApp& app, const std::string& line, const std::string& extra = "") {
  return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port()) + "\r\n" + extra + "\r\n";
}

std::string bearer(const ServedApp& app) { return "Authorization: Bearer " + app.token() + "\r\n"; }

// One kept-alive client, as a browser's page holds its connection.
httplib::Client kept_alive(const ServedApp& app) {
  httplib::Client c = app.client();
  c.set_keep_alive(true);
  c.set_read_timeout(std::chrono::seconds(3));
  return c;
}

// Whether `n` diag_state round trips on one kept-alive connection are all answered. A command held back behind
// open streams or half-sent heads is never answered while they stay open, whatever the machine's speed, so the
// time each answer takes is not judged; the read time-out only ends a hang.
bool all_answered(const ServedApp& app, int n) {
  auto c = kept_alive(app);
  c.set_read_timeout(std::chrono::seconds(30));
  for (int i = 0; i < n; ++i) {
    auto r = c.Post("/ipc/diag_state", app.auth(), "{}", "application/json");
    if (!r || r->status != 200) return false;
  }
  return true;
}

// Ending "at once": well before the host's own timers (transfers, the streams' keep-alive) could have closed the
// connections a waiting shutdown would wait for.
constexpr auto k_at_once = std::chrono::seconds(8);

TEST(HostToken, EachHostHasItsOwnTokenOfSixtyFourHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    platform::ServeHost host;
    const std::string line = host.serving_line();
    const std::string token = line.substr(line.find("token=") + 6);
    ASSERT_EQ(token.size(), 64u) << line;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    EXPECT_TRUE(seen.insert(token).second) << "repeated: " << token;
  }
}

TEST(HostUnderLoad, FortyOpenEventStreamsHoldNoCommandBackAndTheProgramStillEndsAtOnce) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  std::vector<std::unique_ptr<Raw>> streams;
  for (int i = 0; i < 40; ++i) {
    streams.push_back(std::make_unique<Raw>(app.port()));
    ASSERT_TRUE(streams.back()->send(head(app, "GET /events", bearer(app))));
  }
  EXPECT_TRUE(all_answered(app, 20));
  // Every stream is still open and each gets the events.
  ASSERT_EQ(app.hook("emit", Json::parse(R"({"event":"probe","payload":{"n":1}})")).status, 200);
  for (auto& s : streams) {
    auto got = s->read("data: {\"n\":1}", std::chrono::seconds(30));
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
    EXPECT_NE(got.find("text/event-stream"), std::string::npos);
    EXPECT_NE(got.find("event: probe\ndata: {\"n\":1}\n\n"), std::string::npos) << got;
  }
  // Streams that go free nothing and hold nothing back either.
  streams.resize(10);
  EXPECT_TRUE(all_answered(app, 20));

  auto t0 = Clock::now();
  app.program().signal(SIGTERM);
  EXPECT_EQ(app.program().wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_LT(Clock::now() - t0, k_at_once);
}

TEST(HostUnderLoad, FiftySlowConnectionsWithoutTheTokenHoldNoCommandBack) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  std::vector<std::unique_ptr<Raw>> slow;
  for (int i = 0; i < 50; ++i) {
    slow.push_back(std::make_unique<Raw>(app.port()));
    // Half a head, the rest never comes.
    ASSERT_TRUE(slow.back()->send("POST /ipc/diag_state HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app.port())));
  }
  EXPECT_TRUE(all_answered(app, 20));
  // The same connections sending a whole head without the token are refused, each at once.
  std::vector<std::unique_ptr<Raw>> refused;
  for (int i = 0; i < 50; ++i) {
    refused.push_back(std::make_unique<Raw>(app.port()));
    ASSERT_TRUE(refused.back()->send(head(app, "POST /ipc/diag_state", "Content-Length: 2\r\n")));
  }
  EXPECT_TRUE(all_answered(app, 20));
  for (auto& r : refused) EXPECT_EQ(r->read("\r\n\r\n", std::chrono::seconds(30)).rfind("HTTP/1.1 403", 0), 0u);
}

TEST(HostUnderLoad, KeptAliveRoundTripsAreNotHeldBackByDelayedAcknowledgements) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  auto c = kept_alive(app);
  std::vector<double> trips;
  for (int i = 0; i < 41; ++i) {
    auto t0 = Clock::now();
    auto r = c.Post("/ipc/diag_state", app.auth(), "{}", "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    trips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(trips.begin(), trips.end());
  // A delayed acknowledgement costs about 40 ms per reply.
  EXPECT_LT(trips[trips.size() / 2], 20.0);
}

TEST(HostUnderLoad, ConnectionsWithTheTokenOverTheCapAreRefusedAtOnceAndServiceComesBack) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  std::vector<std::unique_ptr<Raw>> idle;
  // Each is kept alive after a request with the token: a place the host keeps until it idles out.
  for (int i = 0; i < 128; ++i) {
    idle.push_back(std::make_unique<Raw>(app.port()));
    ASSERT_TRUE(idle.back()->send(head(app, "GET /nothing", bearer(app))));
    ASSERT_NE(idle.back()->read("\r\n\r\n", std::chrono::seconds(30)).find("HTTP/1.1 404"), std::string::npos) << i;
  }
  Raw over(app.port());
  ASSERT_TRUE(over.ok());
  auto t0 = Clock::now();
  auto got = over.read("\r\n\r\n", std::chrono::seconds(2));
  EXPECT_EQ(got.rfind("HTTP/1.1 503", 0), 0u) << got;
  EXPECT_LT(Clock::now() - t0, milliseconds(500));
  idle.clear();
  // Closed connections free their places at once.
  std::optional<int> status;
  for (int i = 0; i < 100 && status != 200; ++i) {
    status = app.call("diag_state").status;
    if (status != 200) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(status, 200);
}

// Sockets that connect and never send a byte, each opened again as soon as the host closes it: what a program on
// this machine without the token can do to fill the host's places.
class IdleSockets {
 public:
  IdleSockets(int port, std::size_t n) : port_(port), fds_(n, -1) {
    for (int& fd : fds_) fd = connect_loopback(port_);
    keeper_ = std::thread([this] { keep(); });
  }
  ~IdleSockets() {
    stop_ = true;
    keeper_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  IdleSockets(const IdleSockets&) = delete;
  IdleSockets& operator=(const IdleSockets&) = delete;

  // How many of them the host has closed (or refused) so far.
  int dropped() const { return dropped_; }

 private:
  void keep() {
    std::vector<pollfd> polled(fds_.size());
    while (!stop_) {
      for (std::size_t i = 0; i < fds_.size(); ++i) polled[i] = pollfd{fds_[i], POLLIN, 0};
      if (::poll(polled.data(), polled.size(), 20) < 0) continue;
      for (std::size_t i = 0; i < fds_.size(); ++i) {
        // Anything from the host (a refusal, the end of the connection) means it let go of this one.
        if (fds_[i] >= 0 && polled[i].revents == 0) continue;
        if (fds_[i] >= 0) {
          ::close(fds_[i]);
          ++dropped_;
        }
        fds_[i] = connect_loopback(port_);
      }
    }
  }

  int port_;
  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::atomic<int> dropped_{0};
  std::thread keeper_;
};

TEST(HostUnderLoad, TwoHundredIdleSocketsWithoutTheTokenTurnNoClientWithTheTokenAway) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  IdleSockets idle(app.port(), 200);
  // The host lets go of one of them once they fill its places.
  for (int i = 0; i < 2000 && idle.dropped() == 0; ++i) std::this_thread::sleep_for(milliseconds(10));
  ASSERT_GT(idle.dropped(), 0) << "the idle sockets never filled the host's places";
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE("client " + std::to_string(i));
    auto c = app.client();  // a new connection each time, as a page being opened makes
    c.set_connection_timeout(std::chrono::seconds(2));
    c.set_read_timeout(std::chrono::seconds(2));
    const auto t0 = Clock::now();
    auto r = c.Post("/ipc/diag_state", app.auth(), "{}", "application/json");
    const auto took = Clock::now() - t0;
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    EXPECT_LT(took, std::chrono::seconds(1));
  }
}

// A page of another origin on this machine can send forms, no-cors requests and script or event-stream loads to
// the host. Another port of 127.0.0.1 is the same site to a browser, so the SameSite cookie goes along with them.
// A request carried by the cookie alone is served only from this origin, and a command or hook only with the JSON
// content type, which no such request can carry without the host's consent.
TEST(HostOrigin, ARequestCarriedByTheCookieRunsOnlyFromThisOriginWithTheJsonContentType) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  const std::string port = std::to_string(app.port());
  const std::string cookie = "Cookie: lumivane_token=" + app.token() + "\r\n";
  const std::string own = "Origin: http://127.0.0.1:" + port + "\r\n";
  const std::string other = "Origin: http://127.0.0.1:" + std::to_string(app.port() % 65535 + 1) + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string admin = R"({"name":"Eve","password":"eve-pass"})";
  struct Case {
    const char* what;
    std::string line;
    std::string extra;
    std::string body;
    const char* status;
  };
  const std::string setup = "POST /ipc/cashier_setup_admin";
  const std::vector<Case> cases{
      {"a form from another port with a text/plain body", setup, cookie + other + "Content-Type: text/plain\r\n",
       admin, "HTTP/1.1 403"},
      {"text/plain without an origin", setup, cookie + "Content-Type: text/plain\r\n", admin, "HTTP/1.1 403"},
      {"an urlencoded form", setup, cookie + "Content-Type: application/x-www-form-urlencoded\r\n", admin,
       "HTTP/1.1 403"},
      {"a multipart form", setup, cookie + "Content-Type: multipart/form-data; boundary=x\r\n", admin,
       "HTTP/1.1 403"},
      {"no content type", setup, cookie, admin, "HTTP/1.1 403"},
      {"JSON from another port", setup, cookie + other + json, admin, "HTTP/1.1 403"},
      {"JSON from an opaque origin", setup, cookie + "Origin: null\r\n" + json, admin, "HTTP/1.1 403"},
      {"the token from another origin", setup, bearer(app) + other + json, admin, "HTTP/1.1 403"},
      {"a hook with a text/plain body", "POST /test/emit", cookie + other + "Content-Type: text/plain\r\n",
       R"({"event":"probe","payload":null})", "HTTP/1.1 403"},
      {"the event stream from another port", "GET /events", cookie + other, "", "HTTP/1.1 403"},
      {"the event stream as another site's script", "GET /events", cookie + "Sec-Fetch-Site: same-site\r\n", "",
       "HTTP/1.1 403"},
      {"JSON from this origin", "POST /ipc/diag_state", cookie + own + json + "Sec-Fetch-Site: same-origin\r\n",
       "{}", "HTTP/1.1 200"},
      {"JSON with a charset, no origin", "POST /ipc/diag_state",
       cookie + "Content-Type: Application/JSON; charset=utf-8\r\n", "{}", "HTTP/1.1 200"},
      {"the token without a content type", "POST /ipc/diag_state", bearer(app), "{}", "HTTP/1.1 200"},
      {"the event stream from this origin", "GET /events", cookie + "Sec-Fetch-Site: same-origin\r\n", "",
       "HTTP/1.1 200"},
      {"the page typed into the address bar", "GET /", cookie + "Sec-Fetch-Site: none\r\n", "", "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Raw r(app.port());
    ASSERT_TRUE(r.send(head(app, c.line, c.extra + "Content-Length: " + std::to_string(c.body.size()) + "\r\n") +
                       c.body));
    const std::string got = r.read("\r\n\r\n", std::chrono::seconds(5));
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << got;
  }
  // None of the refused requests ran: nobody was set up.
  EXPECT_EQ(app.call("access_state").body["first_run"], true);
}

// Heads announcing a body that is never sent: the answer must come from the head alone.
TEST(HostBodies, TheTokenAndTheLengthAreCheckedBeforeAnyOfTheBodyIsRead) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  struct Case {
    const char* what;
    std::string extra;
    const char* status;
  };
  const std::vector<Case> cases{
      {"no token, 200 MB", "Content-Length: 200000000\r\n", "HTTP/1.1 403"},
      {"wrong token", "Authorization: Bearer " + std::string(64, 'a') + "\r\nContent-Length: 1000000\r\n",
       "HTTP/1.1 403"},
      {"token, 16 MiB + 1", bearer(app) + "Content-Length: 16777217\r\n", "HTTP/1.1 413"},
      {"token, 2.5 GB", bearer(app) + "Content-Length: 2500000000\r\n", "HTTP/1.1 413"},
      {"token, two lengths", bearer(app) + "Content-Length: 2\r\nContent-Length: 3\r\n", "HTTP/1.1 400"},
      {"token, chunked", bearer(app) + "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411"},
  };
  for (const auto& c : cases) {
    Raw r(app.port());
    ASSERT_TRUE(r.send(head(app, "POST /ipc/catalogue_plan_add", c.extra)));
    auto got = r.read("\r\n\r\n", std::chrono::seconds(30));
    EXPECT_EQ(got.rfind(c.status, 0), 0u) << c.what << ": " << got;
    EXPECT_NE(got.find("Connection: close"), std::string::npos) << c.what;
  }
  EXPECT_EQ(app.call("diag_state").status, 200);
}

long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(HostBodies, ABodySentWithoutTheTokenIsNeverRead) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  ASSERT_EQ(app.call("diag_state").status, 200);
  // The HTTP library loads just after start-up; a network call waits for it, so its memory is in `before`.
  ASSERT_EQ(app.call("probe", Json::parse(R"({"address":"127.0.0.1:9"})")).body, Json("offline"));
  const long before = resident_kib(app.program().pid());
  // The request is made before the connection opens: building 64 MiB can take longer than the host's five
  // seconds for a head on a loaded machine, and a connection that sends nothing for that long is rightly closed.
  const std::string request =
      head(app, "POST /ipc/catalogue_plan_add", "Content-Length: " + std::to_string(64u * 1024 * 1024) + "\r\n") +
      std::string(64u * 1024 * 1024, 'x');
  Raw r(app.port());
  std::thread sender([&] { r.send(request); });
  // A bound for a machine under load, not a measure: the memory below is what shows the body was never read.
  auto got = r.read("\r\n\r\n", std::chrono::seconds(30));
  sender.join();
  EXPECT_EQ(got.rfind("HTTP/1.1 403", 0), 0u) << got;
  EXPECT_LT(resident_kib(app.program().pid()) - before, 16 * 1024);
  EXPECT_EQ(app.call("diag_state").status, 200);
}

TEST(HostBodies, ABodyOfSixteenMebibytesIsReadAndAnswered) {
  TempDir tmp;
  ServedApp app(tmp.path());
  ASSERT_TRUE(app.ok());
  const std::string prefix = R"({"pad":")";
  const std::string body = prefix + std::string(16u * 1024 * 1024 - prefix.size() - 2, 'x') + "\"}";
  ASSERT_EQ(body.size(), 16u * 1024 * 1024);
  auto c = app.client();
  auto r = c.Post("/ipc/diag_state", app.auth(), body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // One byte more is refused (the client may see the refusal or only the closed connection).
  auto over = c.Post("/ipc/diag_state", app.auth(), body + " ", "application/json");
  if (over) {
    EXPECT_EQ(over->status, 413);
  }
  EXPECT_EQ(app.call("diag_state").status, 200);
}

TEST(HostShutdown, SigtermWhileFiftyClientsCallASynchronousCommandEndsWithCodeZeroAtOnce) {
  for (int run = 0; run < 20; ++run) {
    TempDir tmp;
    ServedApp app(tmp.path());
    ASSERT_TRUE(app.ok());
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 50; ++i) {
      clients.emplace_back([&] {
        auto c = kept_alive(app);
        c.set_connection_timeout(std::chrono::seconds(1));
        while (!stop) {
          auto r = c.Post("/ipc/diag_state", app.auth(), "{}", "application/json");
          if (r && r->status == 200) ++answered;
        }
      });
    }
    testing_support::eventually([&] { return answered >= 200; }, std::chrono::seconds(60));
    const int before = answered.load();
    auto t0 = Clock::now();
    app.program().signal(SIGTERM);
    auto code = app.program().wait_exit(std::chrono::seconds(60));
    auto took = Clock::now() - t0;
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_GE(before, 200) << "run " << run;
    ASSERT_EQ(code, 0) << "run " << run;
    ASSERT_LT(took, k_at_once) << "run " << run;
  }
}

#ifdef LUMIVANE_TEST_HOOKS
TEST(SecondStart, EndsWithinItsKnockTimeAndShowsTheFirstWindowWhileIdleConnectionsHoldTheSocket) {
  TempDir tmp;
  ServedApp first(tmp.path(), {"--autostart"});
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.hook("recorded").body["window"]["shown"], false);
  const auto sock = tmp.path() / "run" / "com.quorbitex.lumivane.sock";
  ASSERT_TRUE(std::filesystem::exists(sock));
  // Idle connections that never send a knock: as many as the listener's queue takes, and more.
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      idle.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  ASSERT_GE(idle.size(), 5u);

  // A full queue costs the second start at most its knock time (1.5 s) beyond what any start costs here; idle
  // connections read one after another would cost a second each.
  const auto start_cost = testing_support::cost_of_a_start(tmp.path());
  auto t0 = Clock::now();
  Program second(LUMIVANE_BIN, {"--serve"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 0);
  EXPECT_LT(Clock::now() - t0, start_cost + std::chrono::milliseconds(2500));
  bool shown = false;
  for (int i = 0; i < 200 && !shown; ++i) {
    shown = first.hook("recorded").body["window"]["shown"] == true;
    if (!shown) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(shown);
  for (int fd : idle) ::close(fd);
}
// A second start shows the first instance's window whatever its arguments: also ones the program does not know,
// which a first start answers with its usage and code 2. A start that asks for the headless host with arguments
// it does not take is a script's mistake: told at once (code 2), without a knock.
TEST(SecondStart, UnknownArgumentsStillShowTheFirstWindowButAMistakenHeadlessStartIsRefused) {
  TempDir tmp;
  ServedApp first(tmp.path(), {"--autostart"});
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(first.hook("recorded").body["window"]["shown"], false);

  Program headless(LUMIVANE_BIN, {"--serve", "--port", "none"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(headless.wait_exit(std::chrono::seconds(10)), 2);
  EXPECT_EQ(first.hook("recorded").body["window"]["shown"], false);

  Program second(LUMIVANE_BIN, {"--no-such-option", "file.txt"}, ServedApp::env_for(tmp.path()));
  EXPECT_EQ(second.wait_exit(std::chrono::seconds(10)), 0);
  bool shown = false;
  for (int i = 0; i < 500 && !shown; ++i) {
    shown = first.hook("recorded").body["window"]["shown"] == true;
    if (!shown) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(shown);

  // With nobody to show, the same arguments get the usage and code 2, and leave no instance behind.
  TempDir alone;
  Program lone(LUMIVANE_BIN, {"--no-such-option"}, ServedApp::env_for(alone.path()));
  EXPECT_EQ(lone.wait_exit(std::chrono::seconds(10)), 2);
  ServedApp after(alone.path());
  EXPECT_TRUE(after.ok()) << after.line();
}
#endif

// The headless host in this process with short head and idle times and nothing behind it: every request with
// the token is answered 404 on a kept-alive connection, which is all the time-outs need.
class ShortLimitsHost {
 public:
  explicit ShortLimitsHost(platform::ServeHost::Limits limits) : limits_(limits) {
    host_.set_limits(limits);
    if (auto bound = host_.bind(0)) port_ = *bound;
    platform::Wiring wiring;
    wiring.invoke = [](const std::string&, Json, platform::Wiring::Answer) { return false; };
    wiring.asset = [](std::string_view) -> std::optional<platform::Asset> { return std::nullopt; };
    host_.attach(std::move(wiring));
    loop_ = std::thread([this] { host_.run(); });
  }
  ~ShortLimitsHost() {
    host_.quit(0);
    loop_.join();
  }
  ShortLimitsHost(const ShortLimitsHost&) = delete;
  ShortLimitsHost& operator=(const ShortLimitsHost&) = delete;

  int port() const { return port_; }
  const platform::ServeHost::Limits& limits() const { return limits_; }
  std::string request(const std::string& path) const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
           "\r\nAuthorization: Bearer " + host_.token() + "\r\n\r\n";
  }

 private:
  platform::ServeHost host_;
  platform::ServeHost::Limits limits_;
  int port_ = 0;
  std::thread loop_;
};

// Waits, reading what comes, until the host closes the connection or `within` passes; gives how long that took,
// or nothing when the connection is still open. A slow client's `trickle` goes out a byte every 50 ms meanwhile.
std::optional<milliseconds> closed_within(Raw& raw, milliseconds within, const std::string& trickle = "") {
  const auto t0 = Clock::now();
  std::size_t next = 0;
  while (!raw.closed() && Clock::now() - t0 < within) {
    if (next < trickle.size() && !raw.send(trickle.substr(next++, 1))) break;  // already reset by the host
    raw.read("\x01never\x01", milliseconds(50));
  }
  if (!raw.closed() && next >= trickle.size()) return std::nullopt;
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
}

TEST(HostTimeLimits, AConnectionThatGivesNoWholeHeadInTheHeadTimeIsClosed) {
  ShortLimitsHost host({milliseconds(300), milliseconds(20000)});
  ASSERT_NE(host.port(), 0);
  const std::string start = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) + "\r\n";
  struct Case {
    const char* name;
    std::string sent_at_once;
    std::string trickled;  // a byte every 50 ms: each read makes progress, the head as a whole is late
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"half a head, the rest never comes", start, ""},
      {"a head sent a byte at a time", "", start + "X-Padding: " + std::string(200, 'a') + "\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw raw(host.port());
    ASSERT_TRUE(raw.ok());
    if (!c.sent_at_once.empty()) {
      ASSERT_TRUE(raw.send(c.sent_at_once));
    }
    const auto took = closed_within(raw, milliseconds(4000), c.trickled);
    ASSERT_TRUE(took.has_value()) << "still open after 4 s";
    EXPECT_GE(*took, host.limits().head - milliseconds(50));
    // Nothing was answered: the connection just ends.
    EXPECT_EQ(raw.read("\r\n", milliseconds(0)), "");
  }
}

TEST(HostTimeLimits, AKeptAliveConnectionOutlivesTheHeadTimeAndEndsAfterTheIdleTime) {
  ShortLimitsHost host({milliseconds(200), milliseconds(1500)});
  ASSERT_NE(host.port(), 0);
  Raw raw(host.port());
  ASSERT_TRUE(raw.ok());
  ASSERT_TRUE(raw.send(host.request("/first")));
  const std::string first = raw.read("\r\n\r\n", milliseconds(2000));
  ASSERT_EQ(first.rfind("HTTP/1.1 404", 0), 0u) << first;
  ASSERT_NE(first.find("Connection: keep-alive"), std::string::npos) << first;
  const auto answered = Clock::now();

  // Well past the head time the kept-alive connection is still open and serves its next request.
  EXPECT_FALSE(closed_within(raw, milliseconds(600)).has_value());
  ASSERT_FALSE(raw.closed());
  // Taken before sending: the host's idle time starts after it has answered, later still.
  const auto sent_second = Clock::now();
  ASSERT_TRUE(raw.send(host.request("/second")));
  std::string both;
  for (int i = 0; i < 40 && both.find("HTTP/1.1 404", first.size()) == std::string::npos; ++i) {
    both = raw.read("\x01never\x01", milliseconds(50));
  }
  ASSERT_NE(both.find("HTTP/1.1 404", first.size()), std::string::npos) << both;

  // Then, with nothing more sent, the idle time closes it.
  const auto took = closed_within(raw, milliseconds(6000));
  ASSERT_TRUE(took.has_value()) << "still open 6 s after the last answer";
  EXPECT_GE(Clock::now() - sent_second, host.limits().idle);
  EXPECT_GE(Clock::now() - answered, host.limits().idle);
}

}  // namespace
