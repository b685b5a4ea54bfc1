// The backup commands.
#include "backup/commands.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "backup/backup.hpp"
#include "shell/host_await.hpp"

namespace backup {

namespace {

using records::Permission;

// Runs fn(BackupState&) -> Result<R> on a blocking worker; a worker that throws answers "backup.failed".
template <class R, class F>
rt::Task<Result<R>> on_worker(AppState& app, F& fn) {
  BackupState* s = app.backup_state.get();
  F* work = &fn;
  Result<R> out = fail("backup.failed");
  if (s == nullptr) co_return out;
  try {
    out = co_await rt::run_on(app.runtime.blocking(), [s, work]() -> Result<R> { return (*work)(*s); });
  } catch (...) {
    out = fail("backup.failed");
  }
  co_return out;
}

rt::Task<Reply> backup_overview(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  auto list = [](BackupState& s) -> Result<BackupOverview> { return overview(s); };
  auto o = co_await on_worker<BackupOverview>(app, list);
  if (!o) co_return o.error();
  co_return o->to_json();
}

rt::Task<Reply> backup_now(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::settings); !ok) co_return ok.error();
  if (!app.backup_state) co_return fail("backup.failed");
  BackupState& s = *app.backup_state;
  auto guard = co_await s.backup_lock.lock();
  auto entry = co_await run_backup(s, BackupKind::manual);
  if (!entry) co_return entry.error();
  co_return entry->to_json();
}

rt::Task<Reply> backup_second_dir_choose(AppState& app, const Args&) {
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::folder;
  auto answer = co_await shell::ask_file(app, request);
  if (!answer) co_return fail("backup.failed");
  FolderChoice choice{answer->path, answer->uri};
  auto set = [&choice](BackupState& s) { return set_second_dir(s, choice); };
  auto o = co_await on_worker<BackupOverview>(app, set);
  if (!o) co_return o.error();
  co_return o->to_json();
}

rt::Task<Reply> backup_second_dir_clear(AppState& app, const Args&) {
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  auto clear = [](BackupState& s) { return clear_second_dir(s); };
  auto o = co_await on_worker<BackupOverview>(app, clear);
  if (!o) co_return o.error();
  co_return o->to_json();
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("backup_overview", backup_overview);
  d.add_async("backup_now", backup_now);
  d.add_async("backup_second_dir_choose", backup_second_dir_choose);
  d.add_async("backup_second_dir_clear", backup_second_dir_clear);
}

}  // namespace backup
