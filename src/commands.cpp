// The whole command table, area by area.
#include "diag/crash.hpp"
#include "dispatcher.hpp"
// area includes: access
// area includes: gateway
// area includes: catalogue
// area includes: sales
// area includes: members
// area includes: shell

void register_all_commands(Dispatcher& d) {
  diag::register_commands(d);
  // area: access
  // area: gateway
  // area: catalogue
  // area: sales
  // area: members
  // area: shell
}
