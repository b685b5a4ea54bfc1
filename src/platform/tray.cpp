// AppIndicator and its GtkMenu.
#include "platform/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace platform {

// Builds a GTK menu, hands it to an indicator and turns item activations into calls of one stored
// callback. Each labelled item carries its id as object data, and a single handler reads that id
// back and passes it on. The handlers hold the address of this heap-allocated struct, which stays
// the same however the owning Tray pointer moves. Later text changes go through the widget
// pointers kept here, so the menu is never rebuilt.
struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  GtkWidget* status = nullptr;
  GtkWidget* open = nullptr;
  GtkWidget* switch_cashier = nullptr;
  GtkWidget* quit = nullptr;
  std::function<void(std::string_view)> on_item;
};

namespace {

void on_activate(GtkMenuItem* item, gpointer data) {
  auto* impl = static_cast<Tray::Impl*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "lumivane-id"));
  if (id != nullptr && impl->on_item) impl->on_item(id);
}

}  // namespace

Result<std::unique_ptr<Tray>> Tray::build(const std::string& id, const TrayTexts& texts,
                                          std::function<void(std::string_view)> on_item) {
  std::unique_ptr<Tray> tray(new Tray());
  tray->impl_ = std::make_unique<Impl>();
  Impl& im = *tray->impl_;
  im.on_item = std::move(on_item);

  im.menu = gtk_menu_new();
  if (im.menu == nullptr) return fail("the tray menu could not be made");
  // Turns the menu's floating reference into one owned here, so the menu lives until the
  // destructor whatever the indicator does with its own reference.
  g_object_ref_sink(im.menu);
  auto item = [&](const char* item_id, const std::string& text, bool enabled) {
    GtkWidget* w = gtk_menu_item_new_with_label(text.c_str());
    // Only the pointer is stored, with no copy, so an id must outlive its widget; the string
    // literals passed below do.
    g_object_set_data(G_OBJECT(w), "lumivane-id", const_cast<char*>(item_id));
    gtk_widget_set_sensitive(w, enabled ? TRUE : FALSE);
    if (enabled) g_signal_connect(w, "activate", G_CALLBACK(on_activate), &im);
    gtk_menu_shell_append(GTK_MENU_SHELL(im.menu), w);
    return w;
  };
  im.status = item("status", texts.status, false);
  gtk_menu_shell_append(GTK_MENU_SHELL(im.menu), gtk_separator_menu_item_new());
  im.open = item("open", texts.open, true);
  im.switch_cashier = item("switch_cashier", texts.switch_cashier, true);
  gtk_menu_shell_append(GTK_MENU_SHELL(im.menu), gtk_separator_menu_item_new());
  im.quit = item("quit", texts.quit, true);
  gtk_widget_show_all(im.menu);

  im.indicator = app_indicator_new(id.c_str(), "network-wireless", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  // On this early return the destructor still releases the menu; it skips the null indicator.
  if (im.indicator == nullptr) return fail("the tray icon could not be made");
  app_indicator_set_menu(im.indicator, GTK_MENU(im.menu));
  app_indicator_set_secondary_activate_target(im.indicator, im.open);
  app_indicator_set_title(im.indicator, texts.tooltip.c_str());
  app_indicator_set_status(im.indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

Tray::~Tray() {
  if (!impl_) return;
  // The indicator goes first, so it no longer uses the menu when that is destroyed. Destroying
  // detaches the menu and its items; the last unref gives back the reference taken in build().
  if (impl_->indicator != nullptr) g_object_unref(impl_->indicator);
  if (impl_->menu != nullptr) {
    gtk_widget_destroy(impl_->menu);
    g_object_unref(impl_->menu);
  }
}

// Reads the live menu instead of a stored list; after build() it gives "status", "-", "open",
// "switch_cashier", "-", "quit".
std::vector<std::string> Tray::item_ids() const {
  std::vector<std::string> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(impl_->menu));
  for (GList* it = children; it != nullptr; it = it->next) {
    GtkWidget* w = GTK_WIDGET(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) {
      out.emplace_back("-");
      continue;
    }
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "lumivane-id"));
    out.emplace_back(id != nullptr ? id : "?");
  }
  // Frees the list's nodes only; the widgets still belong to the menu.
  g_list_free(children);
  return out;
}

void Tray::set_texts(const TrayTexts& texts) {
  Impl& im = *impl_;
  gtk_menu_item_set_label(GTK_MENU_ITEM(im.status), texts.status.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(im.open), texts.open.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(im.switch_cashier), texts.switch_cashier.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(im.quit), texts.quit.c_str());
  app_indicator_set_title(im.indicator, texts.tooltip.c_str());
}

}  // namespace platform
