// The whole command table, area by area.
#include "diag/crash.hpp"
#include "app/dispatcher.hpp"
// area includes: access
#include "access/access.hpp"
#include "access/cashiers.hpp"
#include "access/roles.hpp"
// area includes: gateway
#include "gateway/commands.hpp"
// area includes: catalogue
#include "wifi/catalogue_commands.hpp"
// area includes: sales
#include "wifi/sales_commands.hpp"
// area includes: members
#include "wifi/member_commands.hpp"
// area includes: shell
#include "shell/background.hpp"
#include "diag/package.hpp"
#include "shell/links.hpp"
#include "shell/window_files.hpp"
// area includes: releases
#include "releases/commands.hpp"
// area includes: portal
#include "portal/commands.hpp"
// area includes: backup
#include "backup/commands.hpp"
// area includes: account
#include "account/commands.hpp"

void register_all_commands(Dispatcher& d) {
  diag::register_commands(d);
  // area: access
  access::register_commands(d);
  cashiers::register_commands(d);
  roles::register_commands(d);
  // area: gateway
  commands::register_gateway_commands(d);
  // area: catalogue
  catalogue::register_commands(d);
  // area: sales
  sales::register_commands(d);
  // area: members
  members::register_commands(d);
  // area: shell
  shell::register_commands(d);
  links::register_commands(d);
  diag::register_package_commands(d);
  window_files::register_commands(d);
  // area: releases
  releases::register_commands(d);
  // area: portal
  portal::register_commands(d);
  // area: backup
  backup::register_commands(d);
  // area: account
  account::register_commands(d);
}
