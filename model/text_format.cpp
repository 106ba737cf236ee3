#include "model/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ostrel {

std::string s_fmt(char const* format, ...) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int const n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string out;
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), format, args);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

std::string fill_template(std::string const& pattern, std::string const& arg) {
    std::string out;
    out.reserve(pattern.size() + arg.size());
    bool filled = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        char const c = pattern[i];
        if (c == '%' && i + 1 < pattern.size()) {
            char const next = pattern[i + 1];
            if (next == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (next == 's' && !filled) {
                out += arg;
                filled = true;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

}  // namespace ostrel
