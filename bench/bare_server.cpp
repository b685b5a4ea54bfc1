// The smallest server that speaks like `lumivane --serve`: one serving line, a static JSON reply. Like the
// program, it ends at once with code 2 when given an argument it does not know (the bench's load-time run).
#include <iostream>

#include <httplib.h>

int main(int argc, char**) {
  if (argc > 1) {
    std::cerr << "usage: bare_server\n";
    return 2;
  }
  httplib::Server srv;
  srv.set_tcp_nodelay(true);
  srv.Post(R"(/ipc/([^/]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"unseen_crash":false})", "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  std::cout << "serving http://127.0.0.1:" << port << "/?token=bare" << std::endl;
  srv.listen_after_bind();
}
