// Test hooks: `POST /test/<hook>` on the headless host, compiled only into builds made with
// -DLUMIVANE_TEST_HOOKS=ON. Each area adds its own hooks in one place.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/json.hpp"

struct AppState;

class TestHooks {
 public:
  using Hook = std::function<Result<Json>(AppState&, const Json&)>;
  void add(std::string name, Hook fn) { hooks_[std::move(name)] = std::move(fn); }
  const Hook* find(const std::string& name) const {
    auto it = hooks_.find(name);
    return it == hooks_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Hook> hooks_;
};

// Registers every area's hooks (test builds only).
void register_test_hooks(TestHooks& hooks);
