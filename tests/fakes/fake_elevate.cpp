// The elevation runner's fake, started in place of pkexec:
//   fake_elevate RECORD_FILE EXIT_CODE ARGS...
// Writes to RECORD_FILE a JSON object {"argv": [ARGS...], "sha256": the SHA-256 of the file named by the last of
// ARGS, or null when it cannot be read} and exits with EXIT_CODE.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  nlohmann::json record;
  record["argv"] = nlohmann::json::array();
  for (int i = 3; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["sha256"] = nullptr;
  if (argc > 3) {
    std::ifstream in(argv[argc - 1], std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string bytes = ss.str();
      unsigned char digest[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
      std::string hex;
      char b[3];
      for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", digest[i]);
        hex += b;
      }
      record["sha256"] = hex;
    }
  }
  std::ofstream out(argv[1], std::ios::trunc);
  out << record.dump();
  out.close();
  return std::atoi(argv[2]);
}
