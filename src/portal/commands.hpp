// The portal commands: wifi_status (who runs the guest portal and how the latest push went),
// wifi_take_over_portal (the desk takes the portal back from the venue's server software) and wifi_sessions (the
// guests online now).
#pragma once

class Dispatcher;
class TestHooks;

namespace portal {

void register_commands(Dispatcher& d);

// Test builds: "tick" {"secs": n} moves the program's clocks forward by n seconds (0 allowed), wakes the sync task
// so that a cycle runs at once (unless it sleeps after an undecided check, which only the clock ends), and answers
// once the task has caught up with the new time and sleeps with nothing due.
void register_test_hooks(TestHooks& hooks);

}  // namespace portal
