// Certificate pinning for the gateway link: the gateway's certificate is self-signed, so it is trusted by the
// SHA-256 fingerprint of its DER encoding instead of by a chain. Every TLS handshake of a gateway client runs the
// pin check, which records the presented fingerprint before deciding, so a refused certificate can be shown to
// the user and trusted.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace pin {

// The pinned and the last seen fingerprint, shared by a client and the verifier inside its TLS configuration.
// The pin is fixed when the state is made (a new pin means a new state and a new client); `seen` changes at
// every handshake. Any thread.
class PinState {
 public:
  explicit PinState(std::optional<std::string> pinned) : pinned_(std::move(pinned)) {}

  // None: any certificate is accepted (trust on first use: the probe, the LAN scan, the local gateway).
  const std::optional<std::string>& pinned() const { return pinned_; }
  std::optional<std::string> seen() const {
    std::lock_guard lock(seen_m_);
    return seen_;
  }
  void set_seen(std::string fingerprint) {
    std::lock_guard lock(seen_m_);
    seen_ = std::move(fingerprint);
  }

 private:
  const std::optional<std::string> pinned_;
  mutable std::mutex seen_m_;
  std::optional<std::string> seen_;
};

using SharedPin = std::shared_ptr<PinState>;

inline SharedPin make_pin(std::optional<std::string> pinned) { return std::make_shared<PinState>(std::move(pinned)); }

// The fingerprint presented in the latest handshake through this state; none before the first.
inline std::optional<std::string> last_seen(const PinState& pin) { return pin.seen(); }

// SHA-256 of the DER bytes as 64 lower-case hexadecimal digits.
std::string fingerprint(std::span<const unsigned char> der);

// Same length and equal when ASCII letters are compared without regard to case.
bool same_fingerprint(std::string_view a, std::string_view b);

// The check of one handshake, given the end-entity certificate's DER bytes: records the fingerprint as seen, then
// accepts it when nothing is pinned or it matches the pin; otherwise the error "gateway certificate does not
// match the pinned fingerprint". Intermediate certificates, names, validity and revocation are not looked at.
Status verify_server_cert(PinState& pin, std::span<const unsigned char> leaf_der);

// The TLS client configuration of every gateway client, applied to an OpenSSL client context: TLS 1.2 and 1.3,
// ALPN "http/1.1", and the pin check in place of chain and host-name verification. Handshake signatures are
// still verified by OpenSSL against the presented certificate, so the server must hold its private key. `pin`
// must outlive every connection made with the context.
void client_config(ssl_ctx_st* ctx, PinState* pin);

}  // namespace pin
