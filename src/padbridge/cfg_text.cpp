/*
 * Turns padbridge's text files into words and numbers. cfg_load_file reads a whole file into one
 * string, and cfg_lines cuts that string into views. cfg_line_skipped filters the lines, then
 * cfg_words and cfg_int split and convert what remains. Every view points into the loaded string,
 * so that string must outlive them.
 */
#include "padbridge/cfg_text.h"

#include <cstdint>
#include <cstdio>
#include <memory>

bool cfg_load_file(const std::string &path, std::string &text) {
    text.clear();
    const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    char chunk[4096];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        if (n == 0) break;
        // The limit counts the whole file: exactly CFG_FILE_MAX bytes is accepted, and one byte
        // more empties text and fails.
        if (text.size() + n > CFG_FILE_MAX) {
            text.clear();
            return false;
        }
        text.append(chunk, n);
    }
    // fread returning 0 means either end of file or an error, and only ferror tells them apart.
    if (std::ferror(file.get()) != 0) {
        text.clear();
        return false;
    }
    return true;
}

bool cfg_line_skipped(std::string_view line) {
    return line.empty() || line[0] == '#' || line[0] == ' ' || line[0] == '\t';
}

std::vector<std::string_view> cfg_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        // A final line end leaves nothing behind, so "a" followed by a newline yields one line,
        // not a second empty one; an empty line between two line ends stays as an empty view.
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::vector<std::string_view> cfg_words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", pos);
        if (start == std::string_view::npos) break;
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string_view::npos) end = line.size();
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    return words;
}

bool cfg_int(std::string_view word, int &value) {
    bool negative = false;
    if (!word.empty() && (word[0] == '-' || word[0] == '+')) {
        negative = word[0] == '-';
        word.remove_prefix(1);
    }
    // Ten digits still fit in long long, so the range check below decides: 9999999999 fails there,
    // while -2147483648 becomes 2147483648, is negated to INT32_MIN and is kept.
    if (word.empty() || word.size() > 10) return false;
    long long v = 0;
    for (const char c : word) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int>(v);
    return true;
}
