# Included by ctest before a test program's discovery (its --gtest_list_tests run). The toolkit's
# platforms leave objects behind that the test mains suppress by name; LeakSanitizer would end
# every listing with the statistics of those suppressions, which read like a leak report. A leak
# not suppressed is still reported and still fails the listing. QuietDiscoveryEnd.cmake puts the
# options back before any test runs.
if(DEFINED ENV{LSAN_OPTIONS})
  set(ostrel_lsan_options_before "$ENV{LSAN_OPTIONS}")
  set(ENV{LSAN_OPTIONS} "$ENV{LSAN_OPTIONS}:print_suppressions=0")
else()
  unset(ostrel_lsan_options_before)
  set(ENV{LSAN_OPTIONS} "print_suppressions=0")
endif()
