# The editing dialogs, driven through their widgets in the shared headless application.
if(TARGET app_test_support)
  ostrel_add_test(dialogs_test
    SOURCES
      app_test_main.cpp
      dialogs_channel_test.cpp
      dialogs_device_test.cpp
      dialogs_tags_test.cpp
      dialogs_settings_test.cpp
      dialogs_layout_test.cpp
      dialogs_tables_test.cpp
    LIBS app_test_support
    TIMEOUT 120)
  target_compile_definitions(dialogs_test PRIVATE OSTREL_TEST_OUTPUT_DIR="${CMAKE_CURRENT_BINARY_DIR}")
endif()
