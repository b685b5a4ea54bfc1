// A certificate authority made for one test run and the loopback server certificate it signs, for the fakes that
// speak HTTPS with ordinary verification (the cloud, the release host): the program under test is pointed at the
// authority's PEM.
#pragma once

#include <memory>
#include <string>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace fakes {

struct LoopbackCertificate {
  std::string ca_pem;              // the authority's certificate, PEM
  std::shared_ptr<X509> cert;      // the server's certificate, for 127.0.0.1 and localhost
  std::shared_ptr<EVP_PKEY> key;   // the server's key
};

// A new P-256 authority named `ca_name` and a server certificate from it, valid from an hour ago for 30 days.
LoopbackCertificate make_loopback_certificate(const char* ca_name);

}  // namespace fakes
