// Every test program ignores SIGPIPE from before main: a test client or fake that writes to a connection the
// program under test has just closed must see the error (EPIPE), not die of the signal. Debian's HTTP library is a
// compiled library that sends with no flags, so no setting of ours reaches its writes. The programs the tests start
// get the default action back (see process.hpp).
#include <csignal>

namespace {

struct IgnoreBrokenPipes {
  IgnoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }
};
const IgnoreBrokenPipes k_ignore_broken_pipes;

}  // namespace
