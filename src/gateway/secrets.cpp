// AES-256-GCM records under a machine-derived key, kept as Base64 in kv.
#include "gateway/secrets.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/machine_id.hpp"
#include "base/utf8.hpp"
#include "wifi/db.hpp"

namespace secrets {

namespace {

// Stands in clear at the front of each record, so decrypt can turn away a foreign value as a bad
// header before it derives a key.
constexpr std::string_view k_magic = "QXGM";
constexpr std::size_t k_nonce_len = 12;
constexpr std::size_t k_tag_len = 16;
// The 4 is the length of k_magic, so the ciphertext starts at byte 16 of a record.
constexpr std::size_t k_header_len = 4 + k_nonce_len;
constexpr std::uint64_t k_max_plain = std::uint64_t{1} << 36;  // the cipher's limit, as promised to callers
constexpr int k_chunk = 1 << 30;                               // EVP takes int lengths

constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value 0 to 63 of one Base64 character, the inverse of k_alphabet. "=" gives -1 like a
// foreign character, so base64_decode has to deal with padding before it calls this.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Lets the many early error returns in encrypt and decrypt release the context without a cleanup
// path of their own.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

// Packs three bytes into a 24-bit number and cuts it into four 6-bit indexes: "Man" is 0x4D616E,
// which splits into 19, 22, 5, 46 and gives "TWFu". One or two leftover bytes are filled up with
// zero bits, the form that base64_decode insists on.
std::string base64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // The casts to unsigned char matter where char is signed: a byte from 0x80 up would otherwise
    // widen to a negative number and overwrite the bits of its neighbours.
    const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                            static_cast<unsigned char>(in[i + 2]);
    out.push_back(k_alphabet[(v >> 18) & 63]);
    out.push_back(k_alphabet[(v >> 12) & 63]);
    out.push_back(k_alphabet[(v >> 6) & 63]);
    out.push_back(k_alphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out.push_back(k_alphabet[(v >> 18) & 63]);
    out.push_back(k_alphabet[(v >> 12) & 63]);
    out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out.push_back(k_alphabet[(v >> 18) & 63]);
    out.push_back(k_alphabet[(v >> 12) & 63]);
    out.push_back(k_alphabet[(v >> 6) & 63]);
    out.push_back('=');
  }
  return out;
}

// Empty text is valid and decodes to an empty string, not to none; decrypt then refuses it for its
// missing header.
std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + static_cast<std::size_t>(k)];
      // Padding counts only in the third and fourth place of the final group. Elsewhere "=" falls
      // through to sextet and is refused there, so "A===" fails at its second character.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // A digit after "=", or "=" anywhere else, is not the canonical form.
      if (pad > 0) return std::nullopt;
      v[k] = sextet(c);
      if (v[k] < 0) return std::nullopt;
    }
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xff));
    if (pad == 2) {
      // For example "QQ==" gives n = 0x410000 and decodes to "A", while "QR==" gives 0x411000 and
      // is refused, so no two texts decode to the same bytes.
      if ((n & 0xffff) != 0) return std::nullopt;  // bits that no byte carries must be zero
    } else if (pad == 1) {
      out.push_back(static_cast<char>((n >> 8) & 0xff));
      if ((n & 0xff) != 0) return std::nullopt;
    } else {
      out.push_back(static_cast<char>((n >> 8) & 0xff));
      out.push_back(static_cast<char>(n & 0xff));
    }
  }
  return out;
}

Result<std::string> machine_id() {
  auto id = platform::machine_id();
  if (!id) return fail("machine_id_unavailable");
  return std::move(*id);
}

// Label and id are hashed as one stream with no separator; the label's fixed length keeps the
// boundary unambiguous. The same id always gives the same key, which is how a record can be read
// again after a restart.
std::array<unsigned char, 32> derive_key(std::string_view id) {
  std::array<unsigned char, 32> key{};
  unsigned int len = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md != nullptr && EVP_DigestInit_ex(md, EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(md, k_key_label.data(), k_key_label.size()) == 1 &&
      EVP_DigestUpdate(md, id.data(), id.size()) == 1) {
    EVP_DigestFinal_ex(md, key.data(), &len);
  }
  EVP_MD_CTX_free(md);
  return key;
}

Result<std::string> encrypt(std::string_view plain, std::string_view id) {
  if (plain.size() > k_max_plain) return fail("gateway_password_encrypt_failed");
  const auto key = derive_key(id);
  unsigned char nonce[k_nonce_len];
  // All records of one machine share a key, so the nonce alone keeps their key streams apart. GCM
  // loses its protection if a nonce repeats under one key, hence a fresh one for each call and an
  // error when no random bytes are to be had.
  if (RAND_bytes(nonce, static_cast<int>(k_nonce_len)) != 1) return fail("secret_random_unavailable");

  std::string record;
  // Sized once for all parts, since `out` below points into this buffer and a later resize could
  // move it. A 10-byte secret makes 4 + 12 + 10 + 16 = 42 bytes, or 56 Base64 characters.
  record.resize(k_header_len + plain.size() + k_tag_len);
  std::copy(k_magic.begin(), k_magic.end(), record.begin());
  std::copy(nonce, nonce + k_nonce_len, record.begin() + 4);

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  // The order is fixed: the cipher first, then the nonce length, and only then the key and the
  // nonce, which is read at that length.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_len), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    return fail("gateway_password_encrypt_failed");
  }
  auto* out = reinterpret_cast<unsigned char*>(record.data()) + k_header_len;
  std::size_t done = 0;
  while (done < plain.size()) {
    const int n = static_cast<int>(std::min<std::size_t>(plain.size() - done, k_chunk));
    int written = 0;
    // GCM output is as long as its input, so input and output share the offset `done`, and any
    // other count is treated as a failure.
    if (EVP_EncryptUpdate(ctx.get(), out + done, &written, bytes(plain) + done, n) != 1 || written != n) {
      return fail("gateway_password_encrypt_failed");
    }
    done += static_cast<std::size_t>(n);
  }
  int tail = 0;
  // The final step adds no bytes in GCM, so out + done is the end of the ciphertext, just where
  // the tag belongs.
  if (EVP_EncryptFinal_ex(ctx.get(), out + done, &tail) != 1 || tail != 0 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(k_tag_len), out + done) != 1) {
    return fail("gateway_password_encrypt_failed");
  }
  return base64_encode(record);
}

Result<std::string> decrypt(std::string_view text, std::string_view id) {
  auto decoded = base64_decode(text);
  if (!decoded) return fail("gateway_password_decode_failed");
  const std::string& rec = *decoded;
  if (rec.size() < k_header_len || std::string_view(rec).substr(0, 4) != k_magic) {
    return fail("gateway_password_invalid_header");
  }
  // Keeps the subtraction for `n` below from wrapping. A record of exactly 32 bytes passes with n
  // = 0: an empty secret, whose tag is still checked.
  if (rec.size() < k_header_len + k_tag_len) return fail("gateway_password_decrypt_failed");
  const auto key = derive_key(id);
  const auto* nonce = bytes(rec) + 4;
  const std::size_t n = rec.size() - k_header_len - k_tag_len;
  const auto* cipher = bytes(rec) + k_header_len;
  // A copy, because the control call that sets the tag takes a non-const pointer and `rec` is
  // const.
  std::string tag(rec.substr(k_header_len + n));

  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(k_nonce_len), nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1) {
    return fail("gateway_password_decrypt_failed");
  }
  // Holds unauthenticated bytes until the final step has accepted the tag, so it must not be
  // returned or used before that.
  std::string plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  std::size_t done = 0;
  while (done < n) {
    const int len = static_cast<int>(std::min<std::size_t>(n - done, k_chunk));
    int written = 0;
    if (EVP_DecryptUpdate(ctx.get(), out + done, &written, cipher + done, len) != 1 || written != len) {
      return fail("gateway_password_decrypt_failed");
    }
    done += static_cast<std::size_t>(len);
  }
  int tail = 0;
  // OpenSSL compares the tag in constant time in the final step.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(k_tag_len), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + done, &tail) != 1) {
    return fail("gateway_password_decrypt_failed");
  }
  // An authentic record can still fail here, since encrypt takes any bytes without checking them.
  if (!utf8::valid(plain)) return fail("gateway_password_utf8_failed");
  return plain;
}

// Every failure becomes none, so a caller cannot tell a missing row from a record made on another
// machine. `row` has two layers: the outer one is the database result, the inner one is empty when
// the key has no row.
std::optional<std::string> read_with(sql::Db& db, std::string_view key, const Result<std::string>& id) {
  if (!id) return std::nullopt;
  auto row = db::kv_get(db, key);
  if (!row || !*row) return std::nullopt;
  auto plain = decrypt(**row, *id);
  if (!plain) return std::nullopt;
  return std::move(*plain);
}

// The id check and the encryption come before any SQL, so when they fail an earlier secret under
// this key stays as it was.
Status write_with(sql::Db& db, std::string_view key, std::string_view plain, const Result<std::string>& id) {
  if (!id) return fail("machine_id_unavailable");
  auto record = encrypt(plain, *id);
  if (!record) return record.error();
  auto stmt = db.prepare(
      "INSERT INTO kv(key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!stmt) return stmt.error();
  stmt->bind(1, key).bind(2, std::string_view(*record));
  auto done = stmt->run();
  if (!done) return done.error();
  return {};
}

// The machine id is fetched anew on each call, here and in write; nothing is cached between calls.
std::optional<std::string> read(sql::Db& db, std::string_view key) { return read_with(db, key, machine_id()); }

Status write(sql::Db& db, std::string_view key, std::string_view plain) {
  return write_with(db, key, plain, machine_id());
}

}  // namespace secrets
