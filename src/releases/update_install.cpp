// The update install command and its steps.
#include "releases/update_install.hpp"

#include <algorithm>

#include "access/access.hpp"
#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "backup/backup.hpp"
#include "diag/log.hpp"
#include "platform/elevate.hpp"
#include "platform/relaunch.hpp"
#include "releases/installer.hpp"
#include "releases/minisign.hpp"
#include "releases/release_http.hpp"
#include "shell/background.hpp"
#include "wifi/db.hpp"

namespace releases {

// Installs the pending update: takes it from the store, makes a backup, downloads the package into
// memory, checks its signature, runs the installer and starts the new version. The command
// coroutine drives the steps under the store's lock, sending the download to the network pool and
// the installation to the blocking pool, with one deadline over both. If a step fails, the update
// goes back to pending so that it can be tried again. During the download each body chunk is
// counted here, and progress events are thinned out by time.
void ProgressReporter::chunk(std::uint64_t length, std::optional<std::uint64_t> total) {
  downloaded_ += length;
  const auto now = now_();
  const bool complete = total && downloaded_ >= *total;
  // The first chunk is reported at once because last_ is empty, and so is one that reaches the
  // announced total. Chunks in between may be skipped, but their bytes are already in downloaded_,
  // so the next report is right.
  if (!complete && last_ && now - *last_ < k_progress_interval) return;
  last_ = now;
  records::DownloadProgress p;
  p.downloaded = downloaded_;
  p.total = total;
  send_(p);
}

std::string package_file_name(std::string_view version) { return "lumivane_" + safe_version(version) + "_amd64.deb"; }

Result<std::string> download_package_blocking(const PackageJob& job, ProgressReporter& progress,
                                              clocks::MonoTime deadline) {
  HttpSettings settings;
  settings.ca_pem = job.ca_pem;
  settings.timeout_secs = k_update_request_timeout_secs;
  // Captures progress by reference, which holds because http_get_limited blocks until the transfer
  // is over.
  settings.on_chunk = [&progress](std::size_t n, std::optional<std::uint64_t> total) { progress.chunk(n, total); };
  // Works beside the request's own time-out; whichever runs out first ends the transfer. The
  // deadline is the sole reason for a false here, which is why the outcome stopped is reported as
  // "timed out".
  settings.keep_going = [deadline] { return clocks::mono_now() < deadline; };
  auto got = http_get_limited(settings, job.url, k_update_package_limit, StatusRule::success_only, true);
  using O = LimitedGet::Outcome;
  switch (got.outcome) {
    case O::ok: return std::move(got.body);
    case O::stopped: return fail("timed out");
    case O::no_client: return fail("the HTTP client could not be made");
    case O::no_response: return fail("the release host did not answer");
    case O::bad_status: return fail("HTTP status " + std::to_string(got.status));
    case O::too_large: return fail("the package is larger than allowed");
    case O::read_error: break;
  }
  return fail("the download broke off");
}

Status install_package_blocking(const PackageJob& job, std::string_view bytes, clocks::MonoTime deadline) {
  // Nothing of the package reaches the disk before its signature holds over every byte.
  if (auto ok = verify_packed_signature(bytes, job.signature_b64, job.update_pubkey); !ok) return ok;
  // Taken from the bytes the signature has just covered. Comparing it with the hash of the file
  // read back from disk ties the file given to the installer to those bytes.
  const std::string digest = sha256_hex(bytes);
  auto copy = platform::PrivateCopy::make(job.private_parent, package_file_name(job.version), bytes);
  if (!copy) return fail("cannot write the package: " + copy.error().key);
  if (!sha256_matches(copy->reread_sha256(), digest)) return fail("the written package differs from the verified one");

  // The download has already used part of the deadline, so the installer gets what remains: 40
  // seconds left means a time-out of 40 seconds. The cast drops fractions, so 0.4 ms becomes 0 and
  // counts as timed out.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clocks::mono_now());
  if (left <= std::chrono::milliseconds(0)) return fail("timed out");
  platform::RunOptions options;
  options.timeout = left;
  options.kill_on_timeout = false;  // a package manager past its time is left to finish
  auto run = platform::run_and_wait(install_argv(job.elevate, copy->file()), options);
  if (!run) return fail("the installer did not start: " + run.error().key);
  // Checked before the exit code, since a program still running at its time-out has not given one.
  if (run->kind == platform::ProgramExit::Kind::timed_out) return fail("timed out");
  // pkexec: 126 the prompt was dismissed, 127 not authorised.
  if (run->code == 126) return fail("the permission prompt was dismissed");
  // Also takes pkexec's 127, which has no text of its own and is reported by number.
  if (run->code != 0) return fail("the installer ended with exit code " + std::to_string(run->code));
  return {};
}

namespace {

// "app_show_after_update" on the blocking pool; its failures are not reported.
rt::Task<void> set_show_after_update(AppState& app, bool show) {
  if (!app.wifi_db) co_return;
  const char* value = show ? "1" : "0";
  auto write = [value](sql::Db& db) -> Status {
    auto written = db::kv_set(db, shell::k_show_after_update, value);
    if (!written) return written.error();
    return {};
  };
  static_cast<void>(co_await app.wifi_db->run(write));
}

// The archive of kind "before_update", under the backups' lock. The failure text is for the log.
rt::Task<Status> before_update_backup(AppState& app) {
  if (!app.backup_state) co_return fail("backup.not_found");
  backup::BackupState& backups = *app.backup_state;
  // Held until the coroutine ends, so the whole backup runs under the lock.
  auto held = co_await backups.backup_lock.lock();
  auto made = co_await backup::run_backup(backups, backup::BackupKind::before_update);
  if (!made) co_return made.error();
  co_return Status{};
}

// The installed program takes this one's place with its window shown. Test builds record the start instead.
void relaunch(AppState& app) {
  if (app.background) app.background->quitting = true;
  const auto argv = platform::relaunch_argv(platform::k_installed_program);
#ifdef LUMIVANE_TEST_HOOKS
  if (auto* recorder = app.host.recorder()) recorder->relaunch(argv);
#else
  diag::info("starting the installed version");
  auto failed = platform::exec_program(argv);
  // The package is installed under this run: it ends, and the next start shows the window.
  diag::error(failed ? std::string("relaunch: the program returned") : failed.error().key);
  app.host.quit(0);
#endif
}

rt::Task<Reply> app_update_install(AppState& app, const Args&) {
  if (auto ok = access::require_permission(access::Permission::settings); !ok) co_return ok.error();
  UpdateStore& store = *app.updates;
  rt::AsyncMutex& lock = store.lock();
  // Does not wait: a second call during an installation is answered "update.busy" at once. The
  // Guard below takes over the lock already gained and releases it at whichever co_return ends the
  // command.
  if (!lock.try_lock_now()) co_return fail("update.busy");
  rt::AsyncMutex::Guard held(&lock);
  std::optional<FoundUpdate> update = std::move(store.pending());
  // Moving from an optional leaves it engaged with a moved-from value, so without the reset the
  // store would still seem to have a pending update.
  store.pending().reset();
  if (!update) co_return fail("update.nothing_to_install");
  store.set_installing(app.host);

  Status backed_up = co_await before_update_backup(app);
  if (!backed_up) {
    diag::warn("backup before update failed: " + backed_up.error().key);
    // Given back before the failure is announced, so the store holds the update again by then.
    store.pending() = std::move(update);
    store.set_install_failed(app.host, "update.backup_failed");
    co_return fail("update.backup_failed");
  }
  // Written before the installation because success leads to relaunch, which may replace this
  // process and leave no later chance. The failure path at the end sets it back.
  co_await set_show_after_update(app, true);
  diag::info("installing update " + update->info.version);

  // A copy, so a change of peers during the installation does not mix two sets of settings.
  const Peers peers = app.releases->peers();
  PackageJob job;
  job.version = update->info.version;
  job.url = update->url;
  job.signature_b64 = update->signature;
  job.update_pubkey = peers.update_pubkey;
  job.ca_pem = peers.release_ca;
  job.elevate = peers.elevate;
  if (app.paths.data_dir) job.private_parent = *app.paths.data_dir;
  // Starts after the backup, so a slow backup takes nothing from the time for download and
  // installation.
  const clocks::MonoTime deadline = clocks::mono_now() + k_update_time_limit;
  platform::Host* host = &app.host;
  // The lambda runs on the thread that does the GET, not on the one that runs this coroutine's
  // start, because on_chunk is called from inside the transfer.
  ProgressReporter progress([host](const records::DownloadProgress& p) { host->emit("app-update-progress", p.to_json()); });

  // These pointers refer to locals in the coroutine's frame. They stay valid because each job is
  // awaited before the frame can end; a job left unawaited would outlive them.
  const PackageJob* j = &job;
  ProgressReporter* pr = &progress;
  auto download = [j, pr, deadline]() { return download_package_blocking(*j, *pr, deadline); };
  Result<std::string> bytes = co_await rt::run_on(app.runtime.network(), download);
  // Carries a download error into the same variable as the installation's result, so both failures
  // share the clean-up at the end.
  Status installed = bytes.has_value() ? Status{} : Status(bytes.error());
  if (bytes) {
    const std::string* b = &*bytes;
    auto install = [j, b, deadline]() { return install_package_blocking(*j, *b, deadline); };
    installed = co_await rt::run_on(app.runtime.blocking(), install);
    *bytes = std::string();  // the package's bytes are released before anything else happens
  }
  if (installed) {
    relaunch(app);
    // Reached when relaunch returns, as it does when it only records the start or when the new
    // program could not be started.
    co_return Json(nullptr);
  }
  // The detailed reason goes to the log; the caller and the store get the general
  // "update.install_failed".
  diag::warn("update install failed: " + installed.error().key);
  co_await set_show_after_update(app, false);
  store.pending() = std::move(update);
  store.set_install_failed(app.host, "update.install_failed");
  co_return fail("update.install_failed");
}

}  // namespace

void register_install_command(Dispatcher& d) { d.add_async("app_update_install", app_update_install); }

}  // namespace releases
