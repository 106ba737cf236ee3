#pragma once

#include <functional>
#include <string>

// The program's single-instance key.
inline constexpr char kInstanceKey[] =
    "Merovan.OstrelOpcUAServer-1B7E4D20-6A3C-4F85-9D02-C31E57A8B6F9";

// The temporary folder that holds this run's HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR.
std::string const& test_root();

// Makes the run's temporary HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and TMPDIR and points the
// environment at them; removes them again.
bool make_test_folders();
void remove_test_folders();

// Runs every test inside one application object, as the program has it: SingleApplication with
// the program's own key, the program's names and both Russian catalogues.
int run_tests_in_application(int& argc, char** argv);
