# ostrel-monitor-bench: the live monitor on a 300-family controller with every tag published.
if(TARGET monitor)
  add_executable(ostrel-monitor-bench monitor_bench.cpp)
  target_link_libraries(ostrel-monitor-bench PRIVATE monitor runtime controllers ostrel300)
endif()
