/*
 * Undoes the octal escapes of blank-separated table fields and splits a line into such fields;
 * split fields are views into line and are unescaped separately.
 */
#include "sys/msg/textfield.h"

namespace {

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

} // namespace

std::string sys_unescape_octal(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 4*8+0 = 32, a space; "\000" and "\777" (511) fall outside 1 to 255 and
            // stay as they are.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value >= 1 && value <= 255) {
                out += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

std::vector<std::string_view> sys_split_fields(std::string_view line, std::size_t max_fields) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size() && fields.size() < max_fields) {
        while (i < line.size() && isBlank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !isBlank(line[i])) ++i;
        // A run of trailing blanks yields no empty field.
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}
