# OSTREL_SANITIZE=address builds our targets with AddressSanitizer and UndefinedBehaviorSanitizer,
# OSTREL_SANITIZE=thread with ThreadSanitizer; through ostrel_options, like the warnings.
if(OSTREL_SANITIZE STREQUAL "address")
  target_compile_options(ostrel_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(ostrel_options INTERFACE -fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  # Asio's handler fences (a system header) are invisible to ThreadSanitizer, and GCC says so for
  # each use; our own code takes no fences, it synchronises through mutexes and atomics.
  target_compile_options(ostrel_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(ostrel_options INTERFACE -fsanitize=thread)
elseif(NOT OSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREL_SANITIZE must be empty, 'address' or 'thread'")
endif()
