// The access session: which cashier is signed in, and the guards every command opens with. The guards read
// only the process-wide session store and never touch the database.
#pragma once

#include "base/result.hpp"
#include "records/access.hpp"

namespace access {

using records::Permission;

// "access.signed_out" without a session; "access.denied" when the store's lock is poisoned.
Status require_signed_in();
// Success only for a session whose role id is exactly "admin"; else "access.signed_out" / "access.denied".
Status require_admin();
// Success when the session's permission set holds `p`; else "access.signed_out" / "access.denied".
Status require_permission(Permission p);

}  // namespace access
