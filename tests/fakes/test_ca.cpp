// The test authority and its loopback server certificate.
#include "fakes/test_ca.hpp"

#include <cstdint>

#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

namespace fakes {

namespace {

std::shared_ptr<EVP_PKEY> new_key() { return {EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free}; }

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The context names both certificates because values such as "hash" and "keyid:always" are
  // computed from them.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext != nullptr) {
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so this one is freed here.
    X509_EXTENSION_free(ext);
  }
}

// The authority when `issuer` is null (self-signed), else a server certificate signed by it.
std::shared_ptr<X509> new_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key) {
  std::shared_ptr<X509> c(X509_new(), X509_free);
  X509* x = c.get();
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  std::uint64_t serial = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
  // The shift clears the top bit, leaving a random serial of at most 63 bits.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial >> 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 30L * 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : x;
  // A self-signed certificate copies its own subject, so the name must be filled in first.
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  if (issuer == nullptr) {
    add_ext(x, x, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x, x, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Hashes the public key set above; the server certificate's authority key identifier is taken
    // from this one.
    add_ext(x, x, NID_subject_key_identifier, "hash");
  } else {
    add_ext(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(x, issuer, NID_key_usage, "critical,digitalSignature");
    add_ext(x, issuer, NID_ext_key_usage, "serverAuth");
    // Clients check the address they connect to against these entries, so the IP must be listed
    // here.
    add_ext(x, issuer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(x, issuer, NID_authority_key_identifier, "keyid:always");
  }
  // Signing comes last because the signature covers every field and extension set before.
  X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256());
  return c;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  // Copied before BIO_free, since `data` points into the BIO's own memory.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

// The authority's private key is dropped on return, so nothing more can be signed under this
// ca_pem.
LoopbackCertificate make_loopback_certificate(const char* ca_name) {
  auto ca_key = new_key();
  auto ca = new_cert(ca_key.get(), ca_name, nullptr, nullptr);
  LoopbackCertificate out;
  out.ca_pem = pem_of(ca.get());
  out.key = new_key();
  out.cert = new_cert(out.key.get(), "127.0.0.1", ca.get(), ca_key.get());
  return out;
}

}  // namespace fakes
