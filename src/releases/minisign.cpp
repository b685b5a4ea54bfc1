// minisign verification with OpenSSL's Ed25519 and BLAKE2b-512.
#include "releases/minisign.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <openssl/evp.h>

namespace releases {

namespace {

// Decides whether a minisign signature belongs to given data and a given public key.
// verify_signature decodes the key and the signature text, compares algorithm and key id, and then
// makes two Ed25519 checks: one over the BLAKE2b-512 hash of the data, one over the first
// signature joined with the trusted comment. verify_packed_signature removes an outer Base64 layer
// from the signature and the key file and hands them on. The first failure ends the work with a
// text saying which step refused.
constexpr std::size_t k_key_id_bytes = 8;
constexpr std::size_t k_ed25519_key_bytes = 32;
constexpr std::size_t k_ed25519_sig_bytes = 64;
// 2 + 8 + 32 = 42 bytes, which is 56 Base64 characters without padding.
constexpr std::size_t k_public_key_bytes = 2 + k_key_id_bytes + k_ed25519_key_bytes;
// 2 + 8 + 64 = 74 bytes, which is 100 Base64 characters ending in one "=".
constexpr std::size_t k_signature_bytes = 2 + k_key_id_bytes + k_ed25519_sig_bytes;
constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding, nothing else in the text.
Result<std::vector<unsigned char>> base64_decode(std::string_view text) {
  // Empty text passes and decodes to no bytes, so callers have to test the length they need.
  if (text.size() % 4 != 0) return fail("invalid base64 length");
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // "=" counts as padding only in the last two places of the final group; anywhere else it
      // reaches base64_value and is refused as a character.
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Catches a character after padding, as in "TW=u".
      if (pad > 0) return fail("invalid base64 padding");
      v[k] = base64_value(c);
      if (v[k] < 0) return fail("invalid base64 character");
    }
    // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46, giving 0x4D616E, the bytes of
    // "Man".
    const unsigned n = (static_cast<unsigned>(v[0]) << 18) | (static_cast<unsigned>(v[1]) << 12) |
                       (static_cast<unsigned>(v[2]) << 6) | static_cast<unsigned>(v[3]);
    out.push_back(static_cast<unsigned char>(n >> 16));
    // Each padding sign takes one byte off the group: "TWE=" gives two bytes and "TQ==" one.
    if (pad < 2) out.push_back(static_cast<unsigned char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<unsigned char>(n & 0xFF));
  }
  return out;
}

// Takes the "\r" of a CRLF ending with it, which the strict decoder would otherwise refuse.
std::string_view trim_line(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

struct PublicKey {
  std::array<unsigned char, k_key_id_bytes> key_id{};
  std::array<unsigned char, k_ed25519_key_bytes> key{};
};

// The second line of the signature text supplies the algorithm, key id and signature, the third
// the trusted comment without its prefix, the fourth the global signature.
struct Signature {
  std::array<unsigned char, 2> algorithm{};
  std::array<unsigned char, k_key_id_bytes> key_id{};
  std::array<unsigned char, k_ed25519_sig_bytes> signature{};
  std::string trusted_comment;
  std::array<unsigned char, k_ed25519_sig_bytes> global_signature{};
};

Result<PublicKey> decode_public_key(std::string_view text) {
  auto bytes = base64_decode(trim_line(text));
  if (!bytes) return bytes.error();
  if (bytes->size() != k_public_key_bytes) return fail("invalid public key length");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("unsupported public key algorithm");
  PublicKey k;
  // Bytes 0-1 are the algorithm, 2-9 the key id and 10-41 the key. The length test above
  // guarantees that both copies fill their arrays exactly and never run past them.
  std::copy(bytes->begin() + 2, bytes->begin() + 2 + k_key_id_bytes, k.key_id.begin());
  std::copy(bytes->begin() + 2 + k_key_id_bytes, bytes->end(), k.key.begin());
  return k;
}

Result<Signature> decode_signature(std::string_view text) {
  std::vector<std::string_view> lines;
  // Four lines are needed; a fifth is taken only to see whether something follows them. A newline
  // ending the fourth line leaves the text empty and adds no entry.
  while (!text.empty() && lines.size() < 5) {
    const auto nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (lines.size() < 4) return fail("incomplete signature file");
  for (std::size_t i = 4; i < lines.size(); ++i) {
    if (!trim_line(lines[i]).empty()) return fail("trailing data after the global signature");
  }
  // On a line shorter than the prefix substr just returns less, so the comparison fails without
  // reading too far. The comment's own text is not kept, as no signature covers it.
  if (lines[0].substr(0, k_untrusted_prefix.size()) != k_untrusted_prefix) {
    return fail("missing untrusted comment");
  }
  auto sig = base64_decode(trim_line(lines[1]));
  if (!sig) return sig.error();
  if (sig->size() != k_signature_bytes) return fail("invalid signature length");
  std::string_view trusted = lines[2];
  // Only the line ending is removed, not blanks as on the other lines: the global signature covers
  // the comment exactly, so losing a trailing space would make a good signature fail.
  if (!trusted.empty() && trusted.back() == '\r') trusted.remove_suffix(1);
  if (trusted.substr(0, k_trusted_prefix.size()) != k_trusted_prefix) return fail("missing trusted comment");
  auto global = base64_decode(trim_line(lines[3]));
  if (!global) return global.error();
  if (global->size() != k_ed25519_sig_bytes) return fail("invalid global signature length");
  Signature s;
  std::copy(sig->begin(), sig->begin() + 2, s.algorithm.begin());
  std::copy(sig->begin() + 2, sig->begin() + 2 + k_key_id_bytes, s.key_id.begin());
  std::copy(sig->begin() + 2 + k_key_id_bytes, sig->end(), s.signature.begin());
  s.trusted_comment = std::string(trusted.substr(k_trusted_prefix.size()));
  std::copy(global->begin(), global->end(), s.global_signature.begin());
  return s;
}

// Together with MdCtxFree this releases the OpenSSL objects on every return path, including when
// only one of the two could be created.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

bool ed25519_verify(const PublicKey& key, const unsigned char* sig, const unsigned char* msg, std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 does its own hashing, so OpenSSL requires the digest argument to be null.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL answers 1 for a match and 0 or a negative value otherwise; a plain truth test would
  // take a negative error for success.
  return EVP_DigestVerify(ctx.get(), sig, k_ed25519_sig_bytes, msg, len) == 1;
}

std::optional<std::array<unsigned char, 64>> blake2b_512(std::string_view data) {
  std::array<unsigned char, 64> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != out.size()) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

Status verify_signature(std::string_view data, std::string_view signature_text, std::string_view public_key_b64) {
  auto key = decode_public_key(public_key_b64);
  if (!key) return fail("update-verify: bad embedded public key: " + key.error().key);
  auto sig = decode_signature(signature_text);
  if (!sig) return fail("update-verify: cannot decode signature: " + sig.error().key);
  const std::string invalid = "update-verify: signature invalid: ";
  // In minisign "Ed" marks a signature over the data itself and "ED" one over its hash. The public
  // key carries "Ed" in either case, so the two markers are not compared with each other.
  if (sig->algorithm[0] == 'E' && sig->algorithm[1] == 'd') return fail(invalid + "legacy signatures are not accepted");
  if (sig->algorithm[0] != 'E' || sig->algorithm[1] != 'D') return fail(invalid + "unsupported signature algorithm");
  // A matching id proves nothing by itself; it only gives a clearer message than the failed check
  // that would follow.
  if (sig->key_id != key->key_id) return fail(invalid + "the signature was made with another key");
  auto hash = blake2b_512(data);
  if (!hash) return fail(invalid + "the data cannot be hashed");
  if (!ed25519_verify(*key, sig->signature.data(), hash->data(), hash->size())) {
    return fail(invalid + "the signature does not match the data");
  }
  // Built with an explicit size because the raw signature may contain zero bytes. A comment of 20
  // characters gives a message of 64 + 20 = 84 bytes.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  global_message += sig->trusted_comment;
  if (!ed25519_verify(*key, sig->global_signature.data(), reinterpret_cast<const unsigned char*>(global_message.data()),
                      global_message.size())) {
    return fail(invalid + "the trusted comment's signature does not match");
  }
  return {};
}

namespace {

// Counts from 0 and returns a view into `text`, which must outlive it. A line that does not exist
// looks the same as an empty one.
std::string_view line_at(std::string_view text, std::size_t index) {
  for (std::size_t i = 0; i < index; ++i) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) return {};
    text.remove_prefix(nl + 1);
  }
  return text.substr(0, text.find('\n'));
}

std::string as_text(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

Status verify_packed_signature(std::string_view data, std::string_view signature_b64, std::string_view key_file_b64) {
  auto key_file = base64_decode(trim_line(key_file_b64));
  if (!key_file) return fail("update-verify: bad embedded public key: " + key_file.error().key);
  // Kept in a named string because `key_line` points into it until the final call.
  const std::string key_text = as_text(*key_file);
  const std::string_view key_line = trim_line(line_at(key_text, 1));
  if (key_line.empty()) return fail("update-verify: bad embedded public key: no key line");
  auto signature = base64_decode(trim_line(signature_b64));
  if (!signature) return fail("update-verify: cannot decode signature: " + signature.error().key);
  // The temporary text lives until the call returns, long enough for the views taken of it.
  return verify_signature(data, as_text(*signature), key_line);
}

}  // namespace releases
