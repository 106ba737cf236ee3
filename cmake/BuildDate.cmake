# Writes OUT, a header naming the date of the build as seconds since 1970-01-01 UTC, for the
# Server object's BuildInfo. Run at every build (the target opcua_build_date):
#   cmake -DOUT=<header> -P BuildDate.cmake
# The date is the day of the build at 00:00 UTC, and the file is rewritten only when it changes:
# a rebuild on the same day compiles and links nothing again, and ccache finds what it built that
# day. Where SOURCE_DATE_EPOCH is set (a reproducible build), that moment is the date instead.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself; the variable is checked here so that a
  # value that is no number fails the build rather than dating it 1970.
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"$ENV{SOURCE_DATE_EPOCH}\", not seconds since 1970")
  endif()
  set(seconds $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP now "%s" UTC)
  math(EXPR seconds "${now} / 86400 * 86400")
endif()

set(text "// The date of the build, made by cmake/BuildDate.cmake: do not edit.
#pragma once

#define OSTREL_BUILD_DATE_UNIX_SECONDS ${seconds}
")
set(old "")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
