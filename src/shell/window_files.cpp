// save_text_file and print_window.
#include "shell/window_files.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "shell/host_await.hpp"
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

rt::Task<Reply> print_window(AppState& app, const Args&) {
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  Status printed = co_await shell::print_page(app);
  if (!printed) co_return printed.error();
  // The web view returns while its print dialog is still open; the page waits for its own after-print signal.
  Json j = Json::object();
  j["dialog_closed"] = false;
  co_return j;
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("save_text_file", save_text_file);
  d.add_async("print_window", print_window);
}

}  // namespace window_files
