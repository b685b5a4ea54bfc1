// The computer's host name, as the cloud account names this installation.
#pragma once

#include <string>

namespace platform {

// gethostname's text with invalid UTF-8 replaced; untrimmed; empty when the system gives none. Any thread.
std::string host_name();

}  // namespace platform
