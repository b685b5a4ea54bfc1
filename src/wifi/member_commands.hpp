// The member commands: listing, reading, saving, switching, deleting and re-passwording guest members, member
// sales, a member's open vouchers and the members overview.
#pragma once

class Dispatcher;

namespace members {

// wifi_members_list, wifi_member_get, wifi_member_save, wifi_member_set_active, wifi_member_delete,
// wifi_member_change_password, wifi_member_sale_create, wifi_member_tickets_list, wifi_members_overview; all
// asynchronous.
void register_commands(Dispatcher& d);

}  // namespace members
