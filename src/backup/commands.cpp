// The backup commands.
#include "backup/commands.hpp"

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "backup/backup.hpp"
#include "backup/restore.hpp"
#include "base/utf8.hpp"
#include "shell/host_await.hpp"

namespace backup {

namespace {

using records::Permission;

// Runs fn(BackupState&) -> Result<R> on a blocking worker; a worker that throws answers "backup.failed".
template <class R, class F>
rt::Task<Result<R>> on_worker(AppState& app, F& fn) {
  // The worker gets bare pointers to the state and to the caller's functor; neither is copied. F&
  // takes no temporary, so each caller names its lambda, which then lives in the caller's
  // coroutine frame until this task is done.
  BackupState* s = app.backup_state.get();
  F* work = &fn;
  Result<R> out = fail("backup.failed");
  // A missing state answers the same key as a worker that throws, so callers that do nothing else
  // with the state need no check of their own.
  if (s == nullptr) co_return out;
  try {
    out = co_await rt::run_on(app.runtime.blocking(), [s, work]() -> Result<R> { return (*work)(*s); });
  } catch (...) {
    out = fail("backup.failed");
  }
  co_return out;
}

// The permission is checked before the worker is started, and backup_lock is not taken here, so a
// listing does not wait in this function for a running backup.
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
  // The guard stays in the coroutine frame until the reply is built, so a second manual backup, or
  // a restore being applied, waits here instead of running beside this one.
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
  // Both forms of the answer are handed on unconverted, unlike the archive dialogs, which go
  // through local_path. The lambda holds choice by reference, which works because this frame
  // outlives the awaited worker.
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

// The one filter of the archive dialogs.
platform::FileFilter archive_filter() { return platform::FileFilter{"Quorbitex Wi-Fi Manager", {"qxgm"}}; }

// A dialog's answer as a local path: a path, or a file URL of this machine; nothing for the rest.
std::optional<std::filesystem::path> local_path(const platform::DialogAnswer& answer) {
  // The path wins when an answer carries both forms; the URL is looked at only without one.
  if (answer.path) return answer.path;
  if (answer.uri) return path_of_file_url(*answer.uri);
  return std::nullopt;
}

// With a name, the archive is looked up among the backups; without one, the user picks a file.
// Both ways end in prepare_restore, whose preview carries the id that backup_restore_apply asks
// for.
rt::Task<Reply> backup_restore_check(AppState& app, const Args& args) {
  auto name = args.opt_text("name");
  if (!name) co_return name.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  if (!app.backup_state) co_return fail("backup.failed");
  BackupState& s = *app.backup_state;
  std::filesystem::path archive;
  if (*name) {
    // The outer dereference opens the result, the inner one the optional; the pointer stays good
    // while name is in this frame.
    const std::string* wanted = &**name;
    auto find = [wanted](BackupState& st) { return find_backup(st, *wanted); };
    auto found = co_await on_worker<std::filesystem::path>(app, find);
    if (!found) co_return found.error();
    archive = *found;
  } else {
    platform::FileDialog request;
    request.kind = platform::FileDialog::Kind::open;
    request.filters.push_back(archive_filter());
    auto answer = co_await shell::ask_file(app, request);
    if (!answer) co_return fail("backup.failed");
    auto picked = local_path(*answer);
    // An answer without a local path gives null, not an error. It also returns before
    // prepare_restore, which begins by cancelling the pending restore, so an earlier check can
    // still be applied.
    if (!picked) co_return Json(nullptr);
    archive = *picked;
  }
  // prepare_restore keeps the address of archive across its own wait, so the path must be a local
  // of this coroutine.
  auto preview = co_await prepare_restore(s, archive);
  if (!preview) co_return preview.error();
  co_return preview->to_json();
}

rt::Task<Reply> backup_restore_apply(AppState& app, const Args& args) {
  auto id = args.text("id");
  if (!id) co_return id.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  if (!app.backup_state || !app.wifi_db) co_return fail("backup.failed");
  BackupState& s = *app.backup_state;
  // Taking the pending restore empties its slot at once. While this call waits for the locks, a
  // cancel can no longer delete the folder, and a second apply with the same id gets
  // "backup.not_found".
  auto pending = take_pending(s, *id);
  if (!pending) co_return pending.error();
  const std::filesystem::path folder = pending->folder;
  const std::filesystem::path prepared = pending->database_file;
  // The order is backup_lock, then sales_lock, then the database lock inside
  // restore_apply_blocking. Code that takes them in another order could deadlock with this. Both
  // guards are held until the coroutine ends, so no holder of sales_lock runs while the data is
  // replaced.
  auto backups = co_await s.backup_lock.lock();
  auto sales = co_await app.sales_lock.lock();
  BackupState* sp = &s;
  const std::filesystem::path* file = &prepared;
  Status applied = fail("backup.failed");
  try {
    applied = co_await rt::run_on(app.runtime.blocking(), [sp, file]() { return restore_apply_blocking(*sp, *file); });
  } catch (...) {
    applied = fail("backup.failed");
  }
  // The prepared copy goes after success and failure alike, so a failed apply needs a new check. A
  // folder that cannot be deleted only sets ec and does not change the answer.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  if (!applied) co_return applied.error();
  // Reached only once the live data has been replaced; a failed apply sends no change event.
  app.wifi_db->set_portal_dirty();
  app.host.emit("wifi://changed", Json(nullptr));
  co_return Json(nullptr);
}

// Cancelling with nothing pending, or without a backup state, also answers null, so it can be
// repeated.
Reply backup_restore_cancel(AppState& app, const Args&) {
  if (auto ok = access::require_admin(); !ok) return ok.error();
  if (app.backup_state) cancel_restore(*app.backup_state);
  return Json(nullptr);
}

rt::Task<Reply> backup_save_copy(AppState& app, const Args& args) {
  auto name = args.text("name");
  if (!name) co_return name.error();
  if (auto ok = access::require_admin(); !ok) co_return ok.error();
  const std::string* wanted = &*name;
  auto find = [wanted](BackupState& st) { return find_backup(st, *wanted); };
  // The archive is looked up before the dialog opens, so an unknown name is answered without
  // asking for a destination.
  auto source = co_await on_worker<std::filesystem::path>(app, find);
  if (!source) co_return source.error();
  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::save;
  request.suggested_name = *name;
  request.filters.push_back(archive_filter());
  auto answer = co_await shell::ask_file(app, request);
  if (!answer) co_return fail("backup.failed");
  auto destination = local_path(*answer);
  if (!destination) co_return Json(nullptr);
  const std::filesystem::path* from = &*source;
  const std::filesystem::path* to = &*destination;
  // The copy needs no state, but on_worker passes one and wants a value, so the bare status
  // becomes a Result<bool> whose true is never read.
  auto copy = [from, to](BackupState&) -> Result<bool> {
    if (auto ok = save_copy_blocking(*from, *to); !ok) return ok.error();
    return true;
  };
  auto copied = co_await on_worker<bool>(app, copy);
  if (!copied) co_return copied.error();
  co_return Json(utf8::lossy(destination->string()));
}

}  // namespace

void register_commands(Dispatcher& d) {
  d.add_async("backup_restore_check", backup_restore_check);
  d.add_async("backup_restore_apply", backup_restore_apply);
  // The cancel handler returns a Reply directly, not a task, and so goes through add_sync.
  d.add_sync("backup_restore_cancel", backup_restore_cancel);
  d.add_async("backup_save_copy", backup_save_copy);
  d.add_async("backup_overview", backup_overview);
  d.add_async("backup_now", backup_now);
  d.add_async("backup_second_dir_choose", backup_second_dir_choose);
  d.add_async("backup_second_dir_clear", backup_second_dir_clear);
}

}  // namespace backup
