// The backup commands of the front end: the overview, a manual backup, choosing and clearing the second backup
// folder, checking, applying and cancelling a restore, and saving a copy of an archive. Each runs its guard, does its file and database work on a blocking worker and answers a record
// or an error key; a worker that throws answers "backup.failed".
#pragma once

class Dispatcher;

namespace backup {

// backup_overview, backup_now, backup_second_dir_choose, backup_second_dir_clear, backup_restore_check,
// backup_restore_apply, backup_save_copy (asynchronous) and backup_restore_cancel (synchronous).
void register_commands(Dispatcher& d);

}  // namespace backup
