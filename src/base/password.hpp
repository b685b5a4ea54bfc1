// Password hashing for cashier and member accounts: Argon2id PHC strings (version 19, 19456 KiB, 2 passes,
// 1 lane, 16-byte random salt, 32-byte hash). Hashing and verifying cost tens of milliseconds and about 19 MiB
// each: call them only on blocking worker threads, never on the runtime's thread, and never under a lock that
// other work waits for when it can be avoided.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace password {

// The PHC string of `text` exactly as given (no trimming). Fails only when the random source or Argon2 fails,
// with a text that never contains the password.
Result<std::string> hash(std::string_view text);

// True when `text` matches `phc`. Algorithm (argon2id, argon2i or argon2d), version and cost are taken from the
// string, so hashes written with other parameters still verify; a string that does not parse is a mismatch.
bool verify(std::string_view phc, std::string_view text);

// The hash of a random text nobody knows, computed once per process on first use (a fixed string of the same
// cost stands in should the random source fail). Verifying against it costs what a real check costs.
const std::string& dummy_hash();

// One verification against the dummy hash, whose outcome is thrown away: the cost of a check for an account that
// does not exist or may not sign in, so that such attempts take as long as a wrong password.
void verify_dummy(std::string_view text);

}  // namespace password
