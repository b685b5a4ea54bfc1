// Random bytes for secrets and ids: the kernel's source first, OpenSSL's generator when that fails. The kernel's
// comes first because OpenSSL's generator costs a millisecond or two to set up on its first use, and a first start
// needs random bytes before it serves.
#pragma once

#include <cstddef>

namespace random_source {

// Fills out[0..n); false when neither source gave the bytes.
bool fill(unsigned char* out, std::size_t n);

}  // namespace random_source
