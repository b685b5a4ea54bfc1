# AddressSanitizer and UndefinedBehaviorSanitizer over the build's targets (the program, its libraries, the tests
# and the host tools; not the fakes of the outside parties, see tests/fakes), so the tests catch a double free, an
# overflow or undefined behaviour where it happens. scripts/test.sh turns it on; the developer build leaves it off.
#
# Every instrumented program carries its own defaults (cmake/sanitizer_options.cpp), so a test run by hand, the
# program spawned by the end-to-end tests and the window under Xvfb behave as they do under ctest: a report ends
# the process with a failure; leaks are checked at exit except for what GTK, WebKit and their libraries keep (the
# window test turns leak checks off altogether). The end-to-end tests collect the spawned program's reports
# (tests/support/process.hpp) and fail with them.
option(LUMIVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(LUMIVANE_SANITIZE)
  set(LUMIVANE_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_compile_options(${LUMIVANE_SANITIZE_FLAGS})
  add_link_options(${LUMIVANE_SANITIZE_FLAGS})
  add_library(lumivane_sanitizer_options OBJECT ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
endif()

# Adds the sanitizers' defaults to an executable of a sanitized build (no-op otherwise).
function(lumivane_sanitizer_defaults target)
  if(LUMIVANE_SANITIZE)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:lumivane_sanitizer_options>)
  endif()
endfunction()
