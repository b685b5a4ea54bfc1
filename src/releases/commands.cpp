// The installer commands: arguments, guard, the work on a worker, the answer.
#include "releases/commands.hpp"

#include <fstream>

#include "access/access.hpp"
#include "app/dispatcher.hpp"
#include "app/app_state.hpp"
#include "base/utf8.hpp"
#include "platform/atomic_file.hpp"
#include "platform/save_file.hpp"
#include "records/gateway.hpp"
#include "releases/installer.hpp"
#include "releases/local_gateway.hpp"
#include "releases/manifest.hpp"
#include "releases/update_install.hpp"
#include "releases/updates.hpp"
#include "shell/host_await.hpp"

namespace releases {

namespace {

using Permission = access::Permission;

// Implements the gateway installer commands and registers them. A handler reads its argument if it
// has one, tests the sign-in or permission, hands slow network and disk work to the runtime, and
// answers with JSON or an error. latest() gives both release commands the manifest, entry and
// path; a file found or downloaded is noted through record_downloaded, where
// find_verified_installer looks first when saving or installing. The lambdas given to run_on hold
// pointers to a coroutine's locals, which live on because the coroutine stays suspended until the
// work is done.
const std::filesystem::path& data_dir(AppState& app) { return app.gateway_state->data_dir(); }

ExpectedInstaller expected_of(const records::PlatformEntry& entry) {
  ExpectedInstaller e;
  e.sha256 = entry.sha256;
  e.file_size_bytes = entry.file_size_bytes;
  return e;
}

// What one manifest fetch yields. `path` is where the installer belongs, not a sign that it is
// there; matches_on_disk tests that. `expected` repeats the entry's hash and size in the form that
// the file checks and app.releases take.
struct Latest {
  records::Manifest manifest;
  records::PlatformEntry entry;
  std::filesystem::path path;
  ExpectedInstaller expected;
};

// Steps shared by both release commands: the manifest, this platform's entry, the installer path.
rt::Task<Result<Latest>> latest(AppState& app) {
  const Peers peers = app.releases->peers();
  auto manifest = co_await fetch_latest_release(app.runtime, peers);
  if (!manifest) co_return manifest.error();
  auto entry = platform_entry(*manifest);
  if (!entry) co_return entry.error();
  Latest l;
  // The path and the expected values are taken before the two moves below, which leave manifest
  // and entry without usable content.
  l.path = installer_path(data_dir(app), manifest->version);
  l.expected = expected_of(*entry);
  l.manifest = std::move(*manifest);
  l.entry = std::move(*entry);
  co_return l;
}

// `l` is held by reference across a suspension, so the caller must keep it alive until the task
// ends; both callers await it at once.
rt::Task<bool> matches_on_disk(AppState& app, const Latest& l) {
  const Latest* p = &l;
  auto test = [p]() { return file_matches(p->path, p->expected); };
  co_return co_await rt::run_on(app.runtime.blocking(), test);
}

// The path is given only when the caller knows that the file is there and matches; otherwise the
// reply's path is null. release_info can fail, and its error then becomes the reply.
Reply info_reply(const Latest& l, bool with_path) {
  auto info = release_info(l.manifest, with_path ? std::optional<std::string>(l.path.string()) : std::nullopt);
  if (!info) return info.error();
  return info->to_json();
}

rt::Task<Reply> gateway_latest_release(AppState& app, const Args&) {
  // Being signed in is enough to ask about the release; the other commands here need
  // network_manage.
  if (auto ok = access::require_signed_in(); !ok) co_return ok.error();
  auto l = co_await latest(app);
  if (!l) co_return l.error();
  // The disk is tested on each call, so an installer left by an earlier run is found and recorded
  // without a new download.
  const bool on_disk = co_await matches_on_disk(app, *l);
  if (on_disk) app.releases->record_downloaded(l->path, l->expected);
  co_return info_reply(*l, on_disk);
}

rt::Task<Reply> gateway_download_installer(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  auto l = co_await latest(app);
  if (!l) co_return l.error();
  // A matching file already in place counts as success, so repeating the command does not fetch
  // the installer again.
  if (co_await matches_on_disk(app, *l)) {
    app.releases->record_downloaded(l->path, l->expected);
    co_return info_reply(*l, true);
  }

  HttpSettings settings;
  settings.ca_pem = app.releases->peers().release_ca;
  const HttpSettings* s = &settings;
  const Latest* lp = &*l;
  auto fetch = [s, lp]() {
    // The size from the manifest serves as the limit for the body, so a longer answer comes back
    // as too_large.
    return http_get_limited(*s, lp->entry.url, lp->entry.file_size_bytes, StatusRule::not_error, true);
  };
  LimitedGet got = co_await rt::run_on(app.runtime.network(), fetch);
  using O = LimitedGet::Outcome;
  switch (got.outcome) {
    case O::ok: break;
    case O::no_client: co_return fail("gateway_manifest_unreachable");
    case O::too_large: co_return fail("gateway_download_corrupt");
    default: co_return fail("gateway_download_failed");
  }
  // The limit covers only a body that is too long. A short one, say 900 bytes where the manifest
  // says 1000, is caught here before the hash is computed.
  if (got.body.size() != l->entry.file_size_bytes) co_return fail("gateway_download_corrupt");
  const std::string* body = &got.body;
  auto digest = [body]() { return sha256_hex(*body); };
  const std::string computed = co_await rt::run_on(app.runtime.blocking(), digest);
  // The manifest may give the hash in either letter case, hence the helper instead of a plain
  // comparison.
  if (!sha256_matches(computed, l->entry.sha256)) co_return fail("gateway_download_corrupt");

  // Nothing reaches the disk before both tests passed; the file appears whole under its final name.
  const std::filesystem::path* target = &l->path;
  auto write = [target, body]() -> Status {
    // The folder is prepared first; if that fails, its error is returned and no file is written.
    if (auto ok = platform::ensure_private_dir(target->parent_path()); !ok) return ok;
    return platform::save_file(*target, *body);
  };
  Status written = co_await rt::run_on(app.runtime.blocking(), write);
  if (!written) co_return written.error();
  // This must stay after the write, which reads the same string through `body`.
  got.body = std::string();  // the installer's bytes are released before the reply
  app.releases->record_downloaded(l->path, l->expected);
  co_return info_reply(*l, true);
}

rt::Task<Reply> gateway_save_installer(AppState& app, const Args& args) {
  auto text = args.text("path");
  if (!text) co_return text.error();
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  // The path comes from the caller as text, so it is checked against the data folder, and from
  // here on only the path that the check returned is used.
  auto path = installer_path_check(data_dir(app), std::filesystem::path(*text));
  if (!path) co_return path.error();
  auto expected = co_await find_verified_installer(app, *path);
  if (!expected) co_return expected.error();
  const std::filesystem::path* p = &*path;
  const ExpectedInstaller* e = &*expected;
  auto check = [p, e]() { return check_installer_file(*p, *e); };
  // Yields the file's bytes once they match. They stay in memory while the dialog is open, so a
  // change to the file in the meantime does not reach the saved copy.
  Result<std::string> content = co_await rt::run_on(app.runtime.blocking(), check);
  if (!content) co_return content.error();

  platform::FileDialog request;
  request.kind = platform::FileDialog::Kind::save;
  request.suggested_name = path->filename().string();
  auto choice = co_await shell::ask_file(app, request);
  if (!choice) co_return choice.error();
  records::SaveFileResult result;
  // Cancelling is not an error: the reply is the result with saved_to left at its default. This
  // test comes before the one for a path, so that a cancelled dialog is not reported as an
  // unusable location.
  if (choice->cancelled()) co_return result.to_json();
  if (!choice->path) co_return fail("the chosen location is not a local file path");

  // The verified bytes, not a fresh read; written beside the target and renamed over it.
  const std::filesystem::path target = *choice->path;
  const std::filesystem::path* t = &target;
  const std::string* bytes = &*content;
  auto write = [t, bytes]() -> Status { return platform::save_file(*t, *bytes); };
  Status written = co_await rt::run_on(app.runtime.blocking(), write);
  if (!written) co_return written.error();
  result.saved_to = utf8::lossy(target.string());
  co_return result.to_json();
}

// Takes the same path check as saving and installing, but looks up no hash or size, because the
// command itself neither reads nor runs the file.
rt::Task<Reply> gateway_reveal_installer(AppState& app, const Args& args) {
  auto text = args.text("path");
  if (!text) co_return text.error();
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  auto path = installer_path_check(data_dir(app), std::filesystem::path(*text));
  if (!path) co_return path.error();
  if (auto ok = app.host.reveal(*path); !ok) co_return ok.error();
  co_return Json(nullptr);
}

rt::Task<Reply> gateway_install(AppState& app, const Args& args) {
  auto text = args.text("path");
  if (!text) co_return text.error();
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  auto path = installer_path_check(data_dir(app), std::filesystem::path(*text));
  if (!path) co_return path.error();
  auto expected = co_await find_verified_installer(app, *path);
  if (!expected) co_return expected.error();
  // A local copy, because `elevate` below points into it and must stay valid while the installer
  // runs.
  const Peers peers = app.releases->peers();
  const std::filesystem::path dir = data_dir(app);
  const std::filesystem::path* d = &dir;
  const std::filesystem::path* p = &*path;
  const ExpectedInstaller* e = &*expected;
  const std::vector<std::string>* elevate = &peers.elevate;
  auto run = [d, p, e, elevate]() {
    // The call occupies a worker of the blocking pool while it runs, with k_install_timeout in
    // milliseconds as its time limit. The expected hash and size go along with the path.
    return run_installer_blocking(*d, *p, *e, *elevate, std::chrono::milliseconds(k_install_timeout));
  };
  Status installed = co_await rt::run_on(app.runtime.blocking(), run);
  if (!installed) co_return installed.error();
  co_return Json(nullptr);
}

rt::Task<Reply> gateway_wait_local(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  auto ready = co_await wait_local(app);
  if (!ready) co_return ready.error();
  co_return Json(nullptr);
}

rt::Task<Reply> gateway_connect_local(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::network_manage); !ok) co_return ok.error();
  // connect_local returns a plain record and not a Result, so the outcome, including an error
  // text, travels inside a successful reply.
  auto result = co_await connect_local(app);
  co_return result.to_json();
}

// The password that every new gateway's "admin" account ships with (a build setting): the installation panel offers
// to replace it and needs it as the current password. It is the published default, not a secret of this venue.
Reply gateway_factory_password(AppState& app, const Args&) {
  if (auto ok = access::require_permission(Permission::network_manage); !ok) return ok.error();
  return Json(app.ctx.gateway_factory_password);
}

}  // namespace

// Finds the hash and size that the file at `path` must have. A recorded path is answered from
// app.releases without the network; otherwise the manifest is fetched and the path must equal the
// current installer's, so the unrecorded file of an older version gives gateway_installer_missing.
// The file is not opened here: gateway_save_installer tests its content against the result
// afterwards.
rt::Task<Result<ExpectedInstaller>> find_verified_installer(AppState& app, const std::filesystem::path& path) {
  if (auto known = app.releases->downloaded(path)) co_return *known;
  auto l = co_await latest(app);
  if (!l) co_return l.error();
  if (path != l->path) co_return fail("gateway_installer_missing");
  app.releases->record_downloaded(path, l->expected);
  co_return l->expected;
}

void register_commands(Dispatcher& d) {
  d.add_async("gateway_latest_release", gateway_latest_release);
  d.add_async("gateway_download_installer", gateway_download_installer);
  d.add_async("gateway_save_installer", gateway_save_installer);
  d.add_async("gateway_reveal_installer", gateway_reveal_installer);
  d.add_async("gateway_install", gateway_install);
  d.add_async("gateway_wait_local", gateway_wait_local);
  d.add_async("gateway_connect_local", gateway_connect_local);
  // The one handler here that is not a coroutine, since it has nothing to wait for; hence
  // add_sync.
  d.add_sync("gateway_factory_password", gateway_factory_password);
  register_update_commands(d);
  register_install_command(d);
}

}  // namespace releases
