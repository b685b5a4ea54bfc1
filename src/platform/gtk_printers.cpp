// GTK's printer list (gtk_enumerate_printers) and CUPS's job list.
#include "platform/gtk_printers.hpp"

#include <memory>

#include <cups/cups.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

namespace platform {

namespace {

// One listing: the printers as they come, read once the listing is over. Shared by the enumeration and the time
// limit; whichever ends first answers.
struct Listing {
  // Each pointer carries a reference taken in on_printer; the destructor gives it back.
  std::vector<GtkPrinter*> printers;
  // Empty once the answer has been given, which is how finish tells a second call from the first.
  std::function<void(std::vector<PrinterInfo>)> done;
  guint limit_source = 0;

  Listing() = default;
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  ~Listing() {
    for (GtkPrinter* p : printers) g_object_unref(p);
  }

  void finish() {
    if (!done) return;
    // When the enumeration ends first the timer is still pending. Removing it also runs its
    // destroy notice, which frees the timer's share of the listing; the caller's own share keeps
    // this object alive meanwhile.
    if (limit_source != 0) {
      g_source_remove(limit_source);
      limit_source = 0;
    }
    // The states are read now: a backend fills them in after it has announced the printer.
    std::vector<PrinterInfo> out;
    for (GtkPrinter* p : printers) {
      PrinterInfo info;
      const char* name = gtk_printer_get_name(p);
      info.name = name != nullptr ? name : "";
      info.is_default = gtk_printer_is_default(p);
      info.is_virtual = gtk_printer_is_virtual(p);
      info.paused = gtk_printer_is_paused(p);
      info.accepting = gtk_printer_is_accepting_jobs(p);
      const char* message = gtk_printer_get_state_message(p);
      info.message = message != nullptr ? message : "";
      info.jobs = gtk_printer_get_job_count(p);
      out.push_back(std::move(info));
    }
    // Cleared before the call, so anything that reaches finish again from inside the answer
    // returns at the top.
    auto answer = std::move(done);
    done = nullptr;
    answer(std::move(out));
  }
};

using Shared = std::shared_ptr<Listing>;

// GTK only lends the printer for this call, so a reference is added to keep it until finish reads
// it.
gboolean on_printer(GtkPrinter* printer, gpointer data) {
  (*static_cast<Shared*>(data))->printers.push_back(GTK_PRINTER(g_object_ref(printer)));
  return FALSE;  // go on listing
}

}  // namespace

void list_printers(std::chrono::milliseconds limit, std::function<void(std::vector<PrinterInfo>)> done) {
  // Timer and enumeration each own a heap copy of this pointer, freed by their destroy notices, so
  // the listing lasts until both are through.
  auto listing = std::make_shared<Listing>();
  listing->done = std::move(done);
  listing->limit_source = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        Shared& l = *static_cast<Shared*>(data);
        // Returning G_SOURCE_REMOVE already ends this source, so the id is zeroed first to keep
        // finish from removing it again.
        l->limit_source = 0;
        l->finish();
        return G_SOURCE_REMOVE;
      },
      new Shared(listing), [](gpointer data) { delete static_cast<Shared*>(data); });
  // The destroy notice comes once every backend has listed its printers.
  gtk_enumerate_printers(on_printer, new Shared(listing),
                         [](gpointer data) {
                           std::unique_ptr<Shared> l(static_cast<Shared*>(data));
                           (*l)->finish();
                         },
                         FALSE);
}

JobState newest_job_state(const std::string& printer, std::time_t since) {
  constexpr int k_timeout_ms = 5000;
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, k_timeout_ms, nullptr);
  if (http == nullptr) return JobState::unknown;
  cups_job_t* jobs = nullptr;
  // Finished jobs are included, since a short one may be completed before CUPS is asked. A failed
  // request gives a count below 1, so the loop is skipped and the state stays unknown.
  const int count = cupsGetJobs2(http, &jobs, printer.c_str(), 1, CUPS_WHICHJOBS_ALL);
  const cups_job_t* newest = nullptr;
  for (int i = 0; i < count; ++i) {
    if (jobs[i].creation_time < since) continue;
    // The highest id wins: of jobs 41 and 42 made in the same second, 42 is taken.
    if (newest == nullptr || jobs[i].id > newest->id) newest = &jobs[i];
  }
  JobState state = JobState::unknown;
  if (newest != nullptr) {
    switch (newest->state) {
      case IPP_JSTATE_PENDING:
      case IPP_JSTATE_HELD:
        state = JobState::waiting;
        break;
      case IPP_JSTATE_PROCESSING:
        state = JobState::printing;
        break;
      case IPP_JSTATE_STOPPED:
        state = JobState::stopped;
        break;
      case IPP_JSTATE_CANCELED:
        state = JobState::canceled;
        break;
      case IPP_JSTATE_ABORTED:
        state = JobState::aborted;
        break;
      case IPP_JSTATE_COMPLETED:
        state = JobState::completed;
        break;
    }
  }
  // The newest job points into this array, so its state is copied out before the array goes.
  cupsFreeJobs(count, jobs);
  httpClose(http);
  return state;
}

}  // namespace platform
