// Every test program ignores SIGPIPE from before main, as the program does from its first line: a test client or
// fake that writes to a connection the program under test has just closed must see the error (EPIPE), not die of
// the signal. Debian's HTTP library is a compiled library that sends with no flags, so no setting of ours reaches
// its writes. The programs the tests start get the default action back (see process.hpp).
#include "platform/process.hpp"

namespace {

struct IgnoreBrokenPipes {
  IgnoreBrokenPipes() { platform::ignore_broken_pipes(); }
};
const IgnoreBrokenPipes k_ignore_broken_pipes;

}  // namespace
