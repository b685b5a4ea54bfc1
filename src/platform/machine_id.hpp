// The machine's own key material for the secret store: the systemd machine id.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace platform {

// /etc/machine-id, else /var/lib/dbus/machine-id, with white space trimmed from both ends. None when neither
// file can be read or both are blank. Any thread; reads the files afresh at every call. Test builds read the
// file named by the environment variable LUMIVANE_MACHINE_ID_FILE instead when it is set, so that the secret
// store's tests run the same on a machine without a machine id.
std::optional<std::string> machine_id();

// The same over the given files, tried in order.
std::optional<std::string> machine_id_from(std::span<const std::filesystem::path> candidates);

#ifdef LUMIVANE_TEST_HOOKS
// Test builds only (the `peers` hook): machine_id() gives this text from now on; none goes back to the files.
void override_machine_id_for_tests(std::optional<std::string> id);
#endif

}  // namespace platform
