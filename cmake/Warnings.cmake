# Warnings are on for every target of the project and kept clean: each of our targets links the
# INTERFACE target ostrel_options.
target_compile_options(ostrel_options INTERFACE -Wall -Wextra)
