# Warnings are on for every target of the project and kept clean: each of our targets links the
# INTERFACE target ostrel_options. OSTREL_WERROR makes them errors, as the full build of
# scripts/test has them, so that a warning cannot come in unseen.
option(OSTREL_WERROR "Treat compiler warnings as errors" OFF)
target_compile_options(ostrel_options INTERFACE -Wall -Wextra)
if(OSTREL_WERROR)
  target_compile_options(ostrel_options INTERFACE -Werror)
endif()
