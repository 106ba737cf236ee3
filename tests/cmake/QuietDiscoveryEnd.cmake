# After a test program's discovery: the LeakSanitizer options as they were (QuietDiscoveryBegin.cmake).
if(DEFINED ostrel_lsan_options_before)
  set(ENV{LSAN_OPTIONS} "${ostrel_lsan_options_before}")
else()
  unset(ENV{LSAN_OPTIONS})
endif()
