// Version 4 UUIDs.
#include "base/uuid.hpp"

#include <array>
#include <random>

#include "base/random.hpp"

namespace uuid {

std::string v4() {
  std::array<unsigned char, 16> b{};
  if (!random_source::fill(b.data(), b.size())) {
    // Neither source answered; random_device reads the kernel's source, which is still unpredictable.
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
