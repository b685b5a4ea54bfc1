// GtkFileChooserNative with the request's kind, name and filters.
#include "platform/dialogs.hpp"

#include <memory>

#include <gtk/gtk.h>

namespace platform {

namespace {

// Shows a GTK file chooser without blocking and delivers the user's choice later. show_file_dialog
// sets up the chooser, then puts it and the callback in a heap-allocated Pending that travels as
// the signal's data. on_response takes that Pending back, turns the response into an answer,
// releases the dialog and calls the callback. The Pending holds the dialog's reference until then,
// so it must be freed exactly once, in on_response.
struct Pending {
  GtkFileChooserNative* dialog;
  DialogDone done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    if (file != nullptr) {
      // A choice without a local path yields null here and is handed over as a URI instead.
      if (char* path = g_file_get_path(file)) {
        answer.path = std::filesystem::path(path);
        g_free(path);
      } else if (char* uri = g_file_get_uri(file)) {
        answer.uri = std::string(uri);
        g_free(uri);
      }
      g_object_unref(file);
    }
  }
  // The callback runs last, after the dialog's reference is dropped; a cancelled dialog reaches it
  // with neither path nor URI set.
  auto done = std::move(p->done);
  g_object_unref(p->dialog);
  done(std::move(answer));
}

}  // namespace

void show_file_dialog(GtkWindow* parent, const FileDialog& request, DialogDone done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
  const char* accept = "_Save";
  if (request.kind == FileDialog::Kind::open) {
    action = GTK_FILE_CHOOSER_ACTION_OPEN;
    accept = "_Open";
  } else if (request.kind == FileDialog::Kind::folder) {
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    accept = "_Select";
  }
  const char* title = request.title.empty() ? nullptr : request.title.c_str();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, parent, action, accept, "_Cancel");
  if (dialog == nullptr) {
    done(fail("the file dialog could not be opened"));
    return;
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.kind == FileDialog::Kind::save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!request.suggested_name.empty()) gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
  }
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Patterns match case-sensitively; a name typed in capitals counts as the same type.
      std::string pattern = "*.";
      for (char c : ext) {
        // Letters become a two-way class and other characters stay: "mp3" gives *.[mM][pP]3.
        const char lo = static_cast<char>(g_ascii_tolower(c)), up = static_cast<char>(g_ascii_toupper(c));
        if (lo == up) {
          pattern += c;
        } else {
          pattern += std::string("[") + lo + up + "]";
        }
      }
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  auto* pending = new Pending{dialog, std::move(done)};
  // Connected before the dialog is shown, so that no response can come without a handler to free
  // `pending`.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform
