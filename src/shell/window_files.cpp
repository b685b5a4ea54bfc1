// save_text_file and print_window.
#include "shell/window_files.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "diag/log.hpp"
#include "shell/host_await.hpp"
#include "platform/printer_memory.hpp"
#include "platform/save_file.hpp"
#include "base/utf8.hpp"

namespace window_files {

namespace {

Json saved_to(const std::optional<std::string>& path) {
  Json j = Json::object();
  j["saved_to"] = path ? Json(*path) : Json(nullptr);
  return j;
}

rt::Task<Reply> save_text_file(AppState& app, const Args& args) {
  auto name = args.text("suggestedName");
  if (!name) co_return name.error();
  auto contents = args.text("contents");
  if (!contents) co_return contents.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();

  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::save;
  request.suggested_name = std::move(*name);
  auto answer = co_await shell::ask_file(app, request);
  if (!answer) co_return answer.error();
  if (answer->cancelled()) co_return saved_to(std::nullopt);
  if (!answer->path) co_return fail("the chosen location is not a local file path");

  // The bytes exactly as received; the old file stays whole until the new one is complete on the disk.
  const std::filesystem::path target = *answer->path;
  const std::string& text = *contents;
  Status written =
      co_await rt::run_on(app.runtime.blocking(), [&target, &text]() -> Status { return platform::save_file(target, text); });
  if (!written) co_return written.error();
  co_return saved_to(utf8::lossy(target.string()));
}

constexpr std::array<std::string_view, 3> k_paper_fields = {"width_mm", "height_mm", "margin_mm"};

// The optional `paper` argument: {width_mm, height_mm, margin_mm} (or the three by position), whole millimetres;
// sides from 10 to 1000 mm, and margins that leave some of the page.
Result<std::optional<platform::Paper>> read_paper(const Args& args) {
  const Json* v = args.find("paper");
  if (v == nullptr || v->is_null()) return std::optional<platform::Paper>{};
  json::RecordReader r(*v, "Paper", k_paper_fields, 3);
  if (r.shape_error()) return args.invalid("paper", *r.shape_error());
  std::array<int, 3> mm{};
  for (std::size_t i = 0; i < mm.size(); ++i) {
    const Json* field = r.get(i);
    if (field == nullptr) return args.invalid("paper", r.missing(i));
    auto n = json::read_u32(*field);
    if (!n) return args.invalid("paper", n.error().key);
    if (*n > 1000) return args.invalid("paper", "invalid value: integer `" + std::to_string(*n) + "`, expected at most 1000");
    mm[i] = static_cast<int>(*n);
  }
  const platform::Paper paper{mm[0], mm[1], mm[2]};
  if (paper.width_mm < 10 || paper.height_mm < 10) {
    return args.invalid("paper", "a side of the paper is shorter than 10 mm");
  }
  if (2 * paper.margin_mm >= std::min(paper.width_mm, paper.height_mm)) {
    return args.invalid("paper", "the margins leave nothing of the paper");
  }
  return std::optional<platform::Paper>(paper);
}

rt::Task<Reply> print_window(AppState& app, const Args& args) {
  auto paper = read_paper(args);
  if (!paper) co_return paper.error();
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto printed = co_await shell::print_page(app, *paper);
  if (!printed) {
    // The page shows that the print failed; the log keeps the print system's own words for whoever looks later.
    if (const auto problem = platform::print_problem_of(printed.error().key)) {
      diag::warn("print did not come out on " + problem->printer + " (" + problem->state + ")" +
                 (problem->message.empty() ? std::string() : ": " + problem->message));
    } else {
      diag::warn("print failed: " + printed.error().key);
    }
    co_return printed.error();
  }
  // The window answers once its print dialog is over (printed, failed or cancelled), so the page restores itself;
  // without a screen the answer comes at once and the page waits for its own after-print signal.
  Json j = Json::object();
  j["dialog_closed"] = *printed;
  co_return j;
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("save_text_file", save_text_file);
  d.add_async("print_window", print_window);
}

}  // namespace window_files
