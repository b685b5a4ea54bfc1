// Version 4 UUIDs.
#include "base/uuid.hpp"

#include <array>
#include <random>

#include <sys/random.h>

#include <openssl/rand.h>

namespace uuid {

std::string v4() {
  std::array<unsigned char, 16> b{};
  // The kernel's source first: OpenSSL's generator costs a millisecond or two to set up on its first use, and the
  // first start makes a UUID before it serves.
  if (getrandom(b.data(), b.size(), 0) != static_cast<ssize_t>(b.size()) &&
      RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // OpenSSL could not seed itself; random_device reads the kernel's source, which is still unpredictable.
    std::random_device rd;
    for (auto& byte : b) byte = static_cast<unsigned char>(rd());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(k_hex[b[i] >> 4]);
    out.push_back(k_hex[b[i] & 0x0f]);
  }
  return out;
}

}  // namespace uuid
