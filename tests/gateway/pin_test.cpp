/*
 * Tests the rule that replaces ordinary certificate verification for the gateway: a certificate is
 * accepted when its SHA-256 fingerprint equals the pin, whatever its name or expiry date. The
 * first tests call the check directly on raw bytes, and the later ones repeat it in real TLS
 * handshakes with the fake gateway. A PinState carries the pin in and the last presented
 * fingerprint out, also after a refusal, which lets the user see the new certificate and accept
 * it.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/curl_lib.hpp"
#include "gateway_support.hpp"
#include "gateway/pin.hpp"

namespace {

using gateway_support::ClientTest;

// Need not be a real certificate: the check hashes the bytes as they are, so a short fixed input
// will do.
const std::vector<unsigned char> k_der = {0x30, 0x03, 0x02, 0x01, 0x05};

TEST(Pin, FingerprintIsTheLowerCaseHexSha256OfTheDer) {
  // SHA-256 of the empty input, a value everyone can check.
  EXPECT_EQ(pin::fingerprint({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 32 hash bytes at two digits each make 64 characters.
  EXPECT_TRUE(std::regex_match(pin::fingerprint(k_der), std::regex("[0-9a-f]{64}")));
}

TEST(Pin, PinsCompareIgnoringAsciiCaseButNothingElse) {
  const std::string fp = pin::fingerprint(k_der);
  std::string upper = fp;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Builds the "aa:bb:cc" spelling that many tools print: 64 digits become 32 pairs with 31
  // colons. The pin check does not accept it, so such text must be converted before it is used as
  // a pin.
  std::string with_colons;
  for (std::size_t i = 0; i < fp.size(); i += 2) {
    if (i > 0) with_colons += ':';
    with_colons += fp.substr(i, 2);
  }
  struct Case {
    std::string pin;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {fp, true},           {upper, true},       {with_colons, false}, {" " + fp, false},
      {fp + " ", false},    {"", false},         {fp.substr(1), false}, {std::string(64, '0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pin);
    // A new state for each case, so the fingerprint seen below was recorded by this call and not
    // by an earlier one.
    pin::PinState state(c.pin);
    EXPECT_EQ(static_cast<bool>(pin::verify_server_cert(state, k_der)), c.accepted);
    // The presented fingerprint is recorded whatever the decision.
    EXPECT_EQ(pin::last_seen(state), fp);
  }
}

// No pin differs from an empty pin: none accepts the certificate, while the empty text in the
// table above refuses it.
TEST(Pin, NoPinAcceptsAnyCertificateAndNothingIsSeenBeforeAHandshake) {
  pin::PinState state(std::nullopt);
  EXPECT_EQ(pin::last_seen(state), std::nullopt);
  EXPECT_TRUE(pin::verify_server_cert(state, k_der));
  EXPECT_EQ(pin::last_seen(state), pin::fingerprint(k_der));
}

// The pin has the right length and alphabet, so the refusal comes from the comparison and not from
// a malformed pin.
TEST(Pin, ARefusalCarriesItsMessage) {
  pin::PinState state(std::string(64, 'a'));
  auto r = pin::verify_server_cert(state, k_der);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().key, "gateway certificate does not match the pinned fingerprint");
}

// The same rules in real handshakes with the fake gateway.
using PinHandshake = ClientTest;

TEST_F(PinHandshake, WithoutAPinAnExpiredCertificateForAnotherNameIsAcceptedAndRecorded) {
  const auto fp = fake.swap_certificate({"somewhere.else.example", true});
  auto state = pin::make_pin(std::nullopt);
  auto r = gateway::build_client(state, 8).perform("GET", "https://" + fake.address() + "/api/auth/session",
                                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().key;
  // No session was sent, so 401 is the expected answer; it proves that the handshake succeeded and
  // the request arrived.
  EXPECT_EQ(r->status, 401);
  EXPECT_EQ(pin::last_seen(*state), fp);
}

TEST_F(PinHandshake, AMatchingPinIsAcceptedEvenWhenExpiredAndWrittenInUpperCase) {
  std::string fp = fake.swap_certificate({"quorbitex-gateway", true});
  // Turns the pin into upper case, so the case-blind comparison is tried in a real handshake as
  // well.
  for (char& c : fp) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto state = pin::make_pin(fp);
  auto r = gateway::build_client(state, 8).perform("GET", "https://" + fake.address() + "/api/auth/session",
                                                   std::nullopt, std::nullopt);
  ASSERT_TRUE(r) << r.error().key;
  EXPECT_EQ(r->status, 401);
}

// The pin is taken before the swap, as when a gateway changes its certificate after the connection
// was set up.
TEST_F(PinHandshake, AnotherCertificateIsRefusedBeforeAnyRequestIsSentAndItsFingerprintKept) {
  auto state = pin::make_pin(fake.fingerprint());
  const auto next = fake.swap_certificate();
  auto r = gateway::build_client(state, 8).perform("GET", "https://" + fake.address() + "/api/auth/session",
                                                   std::nullopt, std::nullopt);
  EXPECT_FALSE(r);
  EXPECT_EQ(pin::last_seen(*state), next);
  // The handshake is counted but no request is logged: the refusal comes before HTTP, so no
  // password or session could have gone out.
  EXPECT_TRUE(fake.log().empty());
  EXPECT_EQ(fake.handshakes(), 1);
}

// Connections are not reused between requests, so the pin is checked for each one and a
// certificate swapped in between cannot go unnoticed.
TEST_F(PinHandshake, EveryRequestMakesItsOwnHandshake) {
  auto state = pin::make_pin(fake.fingerprint());
  auto client = gateway::build_client(state, 8);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.perform("GET", "https://" + fake.address() + "/api/auth/session", std::nullopt, std::nullopt));
  }
  EXPECT_EQ(fake.handshakes(), 5);
  EXPECT_EQ(fake.log().size(), 5u);
}

#ifdef LUMIVANE_TEST_HOOKS  // the library's failures are made by a test hook
// A libcurl that cannot hand over its TLS context (another TLS back end, or an option it refuses) never gets the pin
// check installed, while ordinary verification is off: it must get no request at all.
TEST_F(PinHandshake, NoRequestGoesOutWhenTheLibraryCannotInstallThePinCheck) {
  auto state = pin::make_pin(fake.fingerprint());
  // After the swap the pin no longer matches, so a request that went out here would have reached
  // the wrong certificate.
  fake.swap_certificate();
  for (CURLoption option : {CURLOPT_SSL_CTX_FUNCTION, CURLOPT_SSL_CTX_DATA}) {
    SCOPED_TRACE(static_cast<int>(option));
    fake.reset_counters();
    fake.clear_log();
    curl_lib::fail_option_for_tests(option, CURLE_NOT_BUILT_IN);
    auto r = gateway::build_client(state, 8).perform("GET", "https://" + fake.address() + "/api/auth/session",
                                                     std::nullopt, std::nullopt);
    // Switched off before the assertions, because a failing ASSERT leaves the test at once and the
    // broken option would spoil later ones.
    curl_lib::fail_option_for_tests(option, CURLE_OK);
    ASSERT_FALSE(r) << "answered " << r->status;
    EXPECT_EQ(r.error().key, "the HTTP library cannot check the gateway certificate");
    EXPECT_EQ(fake.handshakes(), 0);
    EXPECT_TRUE(fake.log().empty());
  }
  // With the library whole again, the same client's pin check refuses the swapped certificate.
  EXPECT_FALSE(gateway::build_client(state, 8).perform("GET", "https://" + fake.address() + "/api/auth/session",
                                                       std::nullopt, std::nullopt));
  // The counter was last zeroed in the loop's final round, which made no handshake, so this one
  // belongs to the request just above.
  EXPECT_EQ(fake.handshakes(), 1);
}

#endif  // LUMIVANE_TEST_HOOKS

}  // namespace
