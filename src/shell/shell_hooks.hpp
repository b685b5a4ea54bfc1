// The shell's test hooks on the headless host (test builds only): `window` acts as the window manager would,
// `dialog` scripts the next file dialog's answer, `recorded` answers what the pretend screen recorded, `emit`
// sends an event to the front end as the shell would.
#pragma once

class TestHooks;

namespace shell {

void register_test_hooks(TestHooks& hooks);

}  // namespace shell
