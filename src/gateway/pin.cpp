// The pin check as an OpenSSL certificate-verification callback.
#include "gateway/pin.hpp"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace pin {

std::string fingerprint(std::span<const unsigned char> der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha256(), nullptr) != 1) len = 0;
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(k_hex[digest[i] >> 4]);
    out.push_back(k_hex[digest[i] & 0x0f]);
  }
  return out;
}

bool same_fingerprint(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Status verify_server_cert(PinState& pin, std::span<const unsigned char> leaf_der) {
  auto seen = fingerprint(leaf_der);
  // Recorded before the decision, so that a refused certificate can be offered for trust.
  pin.set_seen(seen);
  const auto& pinned = pin.pinned();
  if (!pinned || same_fingerprint(*pinned, seen)) return {};
  return fail("gateway certificate does not match the pinned fingerprint");
}

namespace {

// Replaces OpenSSL's whole chain verification for the handshake; only the end-entity certificate is used.
int verify_callback(X509_STORE_CTX* store, void* arg) {
  auto* state = static_cast<PinState*>(arg);
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char* der = nullptr;
  const int len = leaf != nullptr ? i2d_X509(leaf, &der) : -1;
  if (len <= 0 || state == nullptr) {
    OPENSSL_free(der);
    X509_STORE_CTX_set_error(store, X509_V_ERR_UNSPECIFIED);
    return 0;
  }
  auto ok = verify_server_cert(*state, std::span<const unsigned char>(der, static_cast<std::size_t>(len)));
  OPENSSL_free(der);
  if (!ok) {
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
  }
  X509_STORE_CTX_set_error(store, X509_V_OK);
  return 1;
}

}  // namespace

void client_config(ssl_ctx_st* ctx, PinState* state) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, 0);  // the newest the library offers: TLS 1.3
  static constexpr unsigned char k_alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  SSL_CTX_set_alpn_protos(ctx, k_alpn, sizeof k_alpn);
  // SSL_VERIFY_PEER makes a refusal of the callback end the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, verify_callback, state);
}

}  // namespace pin
