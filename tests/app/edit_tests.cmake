# The editing commands, the server start from the window and the operator's end-to-end road.
if(TARGET app_test_support)
  find_program(NODE node)
  if(NOT NODE)
    set(NODE "")
  endif()
  ostrel_add_test(edit_test
    SOURCES
      app_test_main.cpp
      edit_commands_test.cpp
      server_start_test.cpp
      e2e_operator_test.cpp
      auto_config_test.cpp
      kcf_import_test.cpp
      settings_command_test.cpp
    LIBS app_test_support
    TIMEOUT 180)
  target_compile_definitions(edit_test PRIVATE
    OSTREL_SIM_PATH="$<TARGET_FILE:ostrel-sim>"
    OSTREL_NODE="${NODE}"
    OSTREL_INTEROP_DIR="${PROJECT_SOURCE_DIR}/tests/interop")
  add_dependencies(edit_test ostrel-sim)
endif()
