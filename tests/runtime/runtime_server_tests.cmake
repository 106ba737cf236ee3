# The server runtime: channels, the server object, its address space and configuration file.
ostrel_add_test(config_file_test SOURCES config_file_test.cpp LIBS runtime controllers)
ostrel_add_test(address_space_test SOURCES address_space_test.cpp LIBS runtime controllers)
ostrel_add_test(channel_test SOURCES channel_test.cpp LIBS runtime controllers THREADED TIMEOUT 60)
ostrel_add_test(server_object_test SOURCES server_object_test.cpp LIBS runtime controllers THREADED
  TIMEOUT 90)
ostrel_add_test(write_worker_test SOURCES write_worker_test.cpp LIBS runtime controllers THREADED
  TIMEOUT 90)
foreach(t channel_test server_object_test write_worker_test)
  target_compile_definitions(${t} PRIVATE OSTREL_SIM_PATH="$<TARGET_FILE:ostrel-sim>")
  add_dependencies(${t} ostrel-sim)
endforeach()

# End to end: ostrel-serve with simulated controllers, checked by a node-opcua client (skipped
# with exit code 77 when node-opcua is not installed).
find_program(NODE node)
if(NODE)
  add_test(NAME e2e_serve
    COMMAND ${NODE} ${PROJECT_SOURCE_DIR}/tests/interop/e2e_serve.js
            $<TARGET_FILE:ostrel-serve> $<TARGET_FILE:ostrel-sim>
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/interop)
  set_tests_properties(e2e_serve PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS interop)
endif()
