// TrayTexts, the argument "texts" of tray_update: five texts in the user's language, read from an object (members
// in any order, unknown ones skipped) or from an array of exactly five in the order tooltip, open,
// switch_cashier, status, quit. Only read, never written.
#pragma once

#include <string>

#include "base/json.hpp"

namespace records {

// The tray menu's texts, in the order the front end sends them.
struct TrayTexts {
  std::string tooltip;
  std::string open;
  std::string switch_cashier;
  std::string status;
  std::string quit;
};

// The reader's complaint is the bare text ("missing field `quit`", "invalid type: null, expected a string");
// the command puts the argument's name in front of it.
Result<TrayTexts> read_tray_texts(const Json& value);

}  // namespace records
