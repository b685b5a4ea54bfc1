// The test build's stand-in for /etc/machine-id: a fixed id in a file named by LUMIVANE_MACHINE_ID_FILE, so that
// tests of the secret store run, and check, the same on a machine (or container) without a machine id.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace testing_support {

inline constexpr const char* k_test_machine_id = "5f1c0e2a9b7d4c3e8a6f0b1d2c3e4f50";

// Writes the fixed id into `file`; gives the file's path.
inline std::filesystem::path write_machine_id_file(const std::filesystem::path& file) {
  std::ofstream(file) << k_test_machine_id << "\n";
  return file;
}

// Points this process (and the programs it starts) at a stand-in machine id for the whole test program.
class MachineIdEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>("lumivane-machine-id-");
    ::setenv("LUMIVANE_MACHINE_ID_FILE", write_machine_id_file(dir_->path() / "machine-id").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("LUMIVANE_MACHINE_ID_FILE");
    dir_.reset();
  }

 private:
  std::unique_ptr<TempDir> dir_;
};

// One registration per test program that includes this header.
inline ::testing::Environment* const k_machine_id_environment =
    ::testing::AddGlobalTestEnvironment(new MachineIdEnvironment);

}  // namespace testing_support
