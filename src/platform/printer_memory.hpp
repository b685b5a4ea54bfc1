// The printer each kind of print went to last: slips to the receipt printer, A4 sheets and reports to the office
// printer. Kept in printers.json in the program's configuration folder (this machine's own settings, not part of
// a backup), so the print dialog opens on the same printer after a restart.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/window_types.hpp"

namespace platform {

// The kind of print a paper stands for: "a4" for an A4 sheet, "slip" for any other paper (a receipt roll); none
// when the page named no paper.
std::optional<std::string> print_kind(const std::optional<Paper>& paper);

// A printer as the print dialog lists it, with the state its print system reports.
struct PrinterInfo {
  std::string name;
  bool is_default = false;
  bool is_virtual = false;  // not a device: GTK's print to a file
  bool paused = false;      // stopped, by hand or by its print system after a fault
  bool accepting = true;    // takes new jobs
  std::string message;      // the print system's own words on its state ("Paper out"), often empty
  int jobs = 0;             // jobs waiting in its queue
};

// The printer the dialog should open on: the remembered one while it is there; else none while there is a
// system default (the dialog opens on that one itself); else the only printer there is; else none. A print to a
// file (GTK's own printer) is no printer of the venue's: never chosen here, and never remembered, since the dialog
// opened on it would not take the file's name from its caller.
std::optional<std::string> printer_to_preselect(const std::vector<PrinterInfo>& printers,
                                                const std::optional<std::string>& remembered);

// A job's state in the print system, as far as it is known.
enum class JobState { unknown, waiting, printing, completed, stopped, aborted, canceled };

// What keeps a handed-over print from coming out: the printer it went to, the state in a word ("paused",
// "rejecting", "job_stopped", "job_aborted", "job_canceled") and the printer's own message, which may be empty.
struct PrintProblem {
  std::string printer;
  std::string state;
  std::string message;
};

// The problem that the printer's state (when the list had the printer) and its job's state show, if any.
std::optional<PrintProblem> print_problem(const std::string& printer, const std::optional<PrinterInfo>& info,
                                          JobState job);

// The failure of print_window for a print that will not come out: "print.not_printed " followed by the problem
// as JSON ({"printer", "state", "message"}), which the page turns into its warning.
std::string print_problem_key(const PrintProblem& problem);
// The problem of such a failure, or none for any other failure.
std::optional<PrintProblem> print_problem_of(std::string_view key);

class PrinterMemory {
 public:
  // `dir` is the configuration folder; without one nothing is remembered.
  explicit PrinterMemory(std::optional<std::filesystem::path> dir) : dir_(std::move(dir)) {}

  // The printer last used for `kind`; none when there is none, or the file is missing or unreadable.
  std::optional<std::string> printer_for(std::string_view kind) const;
  // Remembers `printer` for `kind`, keeping what the file holds for the other kinds. The file is replaced whole.
  Status remember(std::string_view kind, const std::string& printer) const;

  std::optional<std::filesystem::path> file() const;

 private:
  std::optional<std::filesystem::path> dir_;
};

}  // namespace platform
