# The server side of our OPC UA layer: address space, namespace 0, server and its service sets.
target_sources(opcua PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/address_space.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_space_attributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_space_browse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/address_space_store.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ns0.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ns0_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ns0_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_sessions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitored_item.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitored_item_sampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/attribute.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/discovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/monitoreditem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/nodemanagement.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services/view.cpp
)

