# ostrel-poll-bench: the cost of polling one Ethernet channel of simulated controllers.
add_executable(ostrel-poll-bench poll_bench.cpp)
target_link_libraries(ostrel-poll-bench PRIVATE runtime model controllers Threads::Threads)
# The simulator of this tree is the default; without the test tools, --sim names one.
if(TARGET ostrel-sim)
  add_dependencies(ostrel-poll-bench ostrel-sim)
  target_compile_definitions(ostrel-poll-bench PRIVATE OSTREL_SIM_PATH="$<TARGET_FILE:ostrel-sim>")
else()
  target_compile_definitions(ostrel-poll-bench PRIVATE OSTREL_SIM_PATH="")
endif()
