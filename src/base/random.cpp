// Random bytes from the kernel, or from OpenSSL.
#include "base/random.hpp"

#include <sys/random.h>

#include <openssl/rand.h>

namespace random_source {

bool fill(unsigned char* out, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got == n || RAND_bytes(out, static_cast<int>(n)) == 1;
}

}  // namespace random_source
