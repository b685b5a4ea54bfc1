// The tray icon: an Ayatana AppIndicator with the menu status line (disabled), separator, open, switch cashier,
// separator, quit. Indicators have no left click, so the middle click (secondary activation) opens the window,
// and the indicator's title carries the tooltip. Where no status-notifier host runs, the indicator stays
// invisible and the application goes on without it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_types.hpp"

namespace platform {

class Tray {
 public:
  // Builds the indicator and its menu; `on_item` gets "open", "switch_cashier" or "quit".
  static Result<std::unique_ptr<Tray>> build(const std::string& id, const TrayTexts& texts,
                                             std::function<void(std::string_view)> on_item);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Changes the texts and the title in place; the menu's items and order stay.
  void set_texts(const TrayTexts& texts);

  // The menu as built, in order: each item's id, "-" for a separator (for tests of the order).
  std::vector<std::string> item_ids() const;

  struct Impl;

 private:
  Tray() = default;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
