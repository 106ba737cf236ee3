# Tests of the client side of our OPC UA layer. The peers are started by the tests themselves:
# node-opcua (tests/interop/client_peer.js, skipped where node-opcua is not installed) and our
# own server in-process.
find_program(OSTREL_NODE node)
set(_node "")
if(OSTREL_NODE)
  set(_node "${OSTREL_NODE}")
endif()

add_library(opcua_client_peer STATIC client_peer.cpp)
target_link_libraries(opcua_client_peer PUBLIC opcua)
target_compile_definitions(opcua_client_peer PRIVATE
  OSTREL_NODE_EXECUTABLE="${_node}"
  OSTREL_CLIENT_PEER_SCRIPT="${PROJECT_SOURCE_DIR}/tests/interop/client_peer.js")

ostrel_add_test(opcua_client_test
  SOURCES client_test.cpp
  LIBS opcua_client_peer opcua
  THREADED
  TIMEOUT 180)

ostrel_add_test(opcua_client_connect_test
  SOURCES client_connect_test.cpp
  LIBS opcua_client_peer opcua)

ostrel_add_test(opcua_client_publish_test
  SOURCES client_publish_test.cpp
  LIBS opcua_client_peer opcua
  THREADED)

ostrel_add_test(opcua_client_channel_test
  SOURCES client_channel_test.cpp
  LIBS opcua_client_peer opcua
  THREADED)
