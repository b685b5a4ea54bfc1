// The guest-sales wrappers: the account's token, one retry after the token changed, lost on a refused current one.
#include "account/guest_sales.hpp"

namespace account {

namespace {

// Sends guest-sales calls with the account's current token and handles its refusal. Both public
// functions pack their arguments into a GuestCall, and wrapped sends it, at most twice. A refusal
// either leads to a second try with a newer token or marks the session lost.
struct GuestCall {
  bool post = true;
  std::string name;
  Json body;
  std::string query;
};

rt::Task<Result<Json>> send(AccountState& state, const GuestCall& call, std::string token) {
  auto client = state.client();
  // The body is copied, not moved, so that a second try can send it again.
  if (call.post) co_return co_await cloud::guest_sales_post(*client, std::move(token), call.name, call.body);
  co_return co_await cloud::guest_sales_get(*client, std::move(token), call.name, call.query);
}

rt::Task<Result<Json>> wrapped(AccountState& state, const GuestCall& call) {
  auto current = current_token(state);
  if (!current) co_return fail("not_signed_in");
  std::string used = current->token;
  auto result = co_await send(state, call, used);

  auto refused = [](const Result<Json>& r) { return !r && r.error().key == "session_expired"; };
  if (refused(result)) {
    co_await lock_state(state);
    auto now = current_token(state);
    // A different token means the refused one was already replaced. Updating used makes the check
    // below judge the token sent last.
    if (now && now->token != used) {
      used = now->token;
      result = co_await send(state, call, used);
    }
  }
  if (refused(result)) {
    co_await lock_state(state);
    auto now = current_token(state);
    // A token replaced since the last send leaves the session untouched.
    if (now && now->token == used) {
      state.with_session([](Session& s) {
        if (s.signed_in) s.lost = true;
      });
      co_await persist_session(state);
    }
  }
  co_return result;
}

}  // namespace

rt::Task<Result<Json>> guest_sales_post(AccountState& state, std::string action, Json body) {
  GuestCall call;
  call.post = true;
  call.name = std::move(action);
  call.body = std::move(body);
  co_return co_await wrapped(state, call);
}

rt::Task<Result<Json>> guest_sales_get(AccountState& state, std::string resource, std::string query) {
  GuestCall call;
  call.post = false;
  call.name = std::move(resource);
  call.query = std::move(query);
  co_return co_await wrapped(state, call);
}

}  // namespace account
