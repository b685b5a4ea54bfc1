// The sanitizers' defaults, linked into every program of a sanitized build. Settings in ASAN_OPTIONS,
// UBSAN_OPTIONS and LSAN_OPTIONS still take precedence.

extern "C" {

// A report ends the process with a failure. Leaks are checked at exit, except those that GTK, WebKit and their
// libraries keep on purpose for the process's lifetime (see the suppressions below). Fatal signals stay with the
// program's own crash path (report, then the default action), which its tests check.
const char* __asan_default_options() {
  return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:print_suppressions=0:"
         "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libayatana\n"
         "leak:libdbusmenu\n";
}

}  // extern "C"
