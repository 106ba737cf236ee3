# The server runtime: channels, the server object, its address space and configuration file.
ostrel_add_test(config_file_test SOURCES config_file_test.cpp LIBS runtime controllers)
ostrel_add_test(address_space_test SOURCES address_space_test.cpp LIBS runtime controllers)
