// What a page in the window cannot do well by itself: save a text it made to a file the user picks
// (save_text_file), and print the page through the web view's print dialog (print_window). Both need a signed-in
// cashier and run on the runtime; the dialog and the print request run on the main thread.
#pragma once

class Dispatcher;

namespace window_files {

void register_commands(Dispatcher& d);

}  // namespace window_files
