// The printers GTK's print backends list, with their states, and the state of a job in CUPS.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/printer_memory.hpp"

namespace platform {

// Lists the printers of every print backend. `done` runs once on the main thread, with the whole list when every
// backend has listed its printers, or with what had come by then after `limit` (a print system that never
// answers). Main thread.
void list_printers(std::chrono::milliseconds limit, std::function<void(std::vector<PrinterInfo>)> done);

// The state of this user's newest job on the CUPS queue `printer` made at or after `since`; unknown when there is
// no such job or CUPS cannot be asked. Blocks for CUPS's answer: call it off the main thread.
JobState newest_job_state(const std::string& printer, std::time_t since);

}  // namespace platform
