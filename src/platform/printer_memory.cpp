// printers.json: {"slip": "<printer>", "a4": "<printer>"}.
#include "platform/printer_memory.hpp"

#include <fstream>
#include <iterator>

#include "base/json.hpp"
#include "platform/atomic_file.hpp"

namespace platform {

namespace {

// Remembers which printer each kind of paper went to, picks a printer to preselect, and turns a
// print problem into a text key and back. print_kind gives the name under which PrinterMemory
// stores a printer. Reading always yields a JSON object, empty when there is no usable file, so
// lookups need no error path of their own.
Json read_all(const std::optional<std::filesystem::path>& file) {
  if (!file) return Json::object();
  std::ifstream in(*file, std::ios::binary);
  if (!in) return Json::object();
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto parsed = json::parse(text);
  // A damaged file remembers nothing; the next print writes it anew.
  if (!parsed || !parsed->is_object()) return Json::object();
  return *parsed;
}

}  // namespace

std::optional<std::string> print_kind(const std::optional<Paper>& paper) {
  if (!paper) return std::nullopt;
  // Only exact portrait A4 counts: 210 x 297 gives "a4", while 297 x 210 or 80 x 200 gives "slip".
  if (paper->width_mm == 210 && paper->height_mm == 297) return std::string("a4");
  return std::string("slip");
}

std::optional<std::string> printer_to_preselect(const std::vector<PrinterInfo>& printers,
                                                const std::optional<std::string>& remembered) {
  // A remembered printer counts only while it is still listed and not virtual; otherwise the
  // choice goes on as if nothing were remembered.
  if (remembered) {
    for (const auto& p : printers) {
      if (p.name == *remembered && !p.is_virtual) return p.name;
    }
  }
  // Any default printer, even a virtual one, means no suggestion.
  for (const auto& p : printers) {
    if (p.is_default) return std::nullopt;
  }
  const PrinterInfo* only = nullptr;
  for (const auto& p : printers) {
    if (p.is_virtual) continue;
    // A second real printer makes the choice ambiguous. One real printer beside a virtual one
    // still gives the real one.
    if (only != nullptr) return std::nullopt;
    only = &p;
  }
  if (only != nullptr) return only->name;
  return std::nullopt;
}

std::optional<PrintProblem> print_problem(const std::string& printer, const std::optional<PrinterInfo>& info,
                                          JobState job) {
  const std::string message = info ? info->message : std::string();
  // The printer's own state goes before the job's: a paused printer with a stopped job is reported
  // as "paused".
  if (info && info->paused) return PrintProblem{printer, "paused", message};
  if (info && !info->accepting) return PrintProblem{printer, "rejecting", message};
  switch (job) {
    case JobState::stopped:
      return PrintProblem{printer, "job_stopped", message};
    case JobState::aborted:
      return PrintProblem{printer, "job_aborted", message};
    case JobState::canceled:
      return PrintProblem{printer, "job_canceled", message};
    // Waiting, printing, completed and unknown jobs are not reported as problems.
    default:
      return std::nullopt;
  }
}

namespace {
// Written and recognised through this one constant; the trailing space parts the key from its
// JSON.
constexpr std::string_view k_not_printed = "print.not_printed ";
}

std::string print_problem_key(const PrintProblem& problem) {
  Json j = Json::object();
  j["printer"] = problem.printer;
  j["state"] = problem.state;
  j["message"] = problem.message;
  return std::string(k_not_printed) + json::dump(j);
}

std::optional<PrintProblem> print_problem_of(std::string_view key) {
  if (!key.starts_with(k_not_printed)) return std::nullopt;
  auto j = json::parse(key.substr(k_not_printed.size()));
  if (!j || !j->is_object()) return std::nullopt;
  // A missing or non-text field becomes an empty string, so the problem is still returned.
  auto text = [&](const char* name) {
    const auto it = j->find(name);
    return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  return PrintProblem{text("printer"), text("state"), text("message")};
}

std::optional<std::filesystem::path> PrinterMemory::file() const {
  if (!dir_) return std::nullopt;
  return *dir_ / "printers.json";
}

std::optional<std::string> PrinterMemory::printer_for(std::string_view kind) const {
  const Json all = read_all(file());
  const auto it = all.find(std::string(kind));
  // An empty name counts as nothing remembered.
  if (it == all.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

Status PrinterMemory::remember(std::string_view kind, const std::string& printer) const {
  // A path here also proves that dir_ is set, which the dereferences below rely on.
  const auto target = file();
  if (!target) return fail("no configuration folder");
  Json all = read_all(target);
  // An unchanged choice returns early and leaves the file untouched; otherwise the other kinds
  // read above are written back along with the new one.
  if (all.contains(std::string(kind)) && all[std::string(kind)] == Json(printer)) return {};
  all[std::string(kind)] = printer;
  if (auto made = ensure_private_dir(*dir_); !made) return made;
  return replace_file(*target, *dir_ / "printers.json.tmp", json::dump(all) + "\n");
}

}  // namespace platform
