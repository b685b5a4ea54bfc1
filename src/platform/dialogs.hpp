// Native file and folder dialogs: GtkFileChooserNative, on the main thread, answered through a callback when the
// user is done (the main loop keeps running meanwhile).
#pragma once

#include "platform/window_types.hpp"

typedef struct _GtkWindow GtkWindow;

namespace platform {

// Shows the dialog over `parent` (may be null) and returns at once; `done` runs on the main thread with the
// answer. Main thread only.
void show_file_dialog(GtkWindow* parent, const FileDialog& request, DialogDone done);

}  // namespace platform
