# The client side of our OPC UA layer: connection and secure channel, session, subscriptions
# and the services a client calls.
target_sources(opcua PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_channel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_publish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_services.cpp
  ${CMAKE_CURRENT_LIST_DIR}/client_subscription.cpp
)
