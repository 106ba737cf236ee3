# Tests of the server side of our OPC UA layer.
ostrel_add_test(opcua_server_test
  SOURCES server_address_space_test.cpp server_subscription_test.cpp server_protocol_test.cpp
    server_node_store_test.cpp server_shared_sampling_test.cpp
  LIBS opcua
  THREADED)

# The server the interop scripts of tests/interop talk to.
add_executable(opcua_server_fixture server_fixture_main.cpp)
target_link_libraries(opcua_server_fixture PRIVATE opcua Threads::Threads)

# Writes to back ends that answer later (the server's thread keeps serving meanwhile).
ostrel_add_test(opcua_server_write_async_test
  SOURCES server_write_async_test.cpp
  LIBS opcua
  THREADED)

# The server under load and attack: BrowseNext paging, handshake deadlines, connection slots.
ostrel_add_test(opcua_server_load_test
  SOURCES server_load_test.cpp
  LIBS opcua
  THREADED)
