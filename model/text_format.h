#pragma once

#include <string>

namespace ostrel {

// printf into a std::string. Only for the program's own literal formats: the compiler checks
// each call, and no text read from a file or an import ever reaches the format argument.
std::string s_fmt(char const* format, ...) __attribute__((format(printf, 1, 2)));

// Fills a template text with a point text: the first "%s" becomes `arg` and "%%" becomes "%";
// anything else is copied as it stands. Unlike printf it is safe whatever `pattern` holds.
std::string fill_template(std::string const& pattern, std::string const& arg);

}  // namespace ostrel
