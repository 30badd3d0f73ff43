/*
 * Finds KEY=VALUE settings in the system configuration text: sys_cfg_read loads the file,
 * sys_cfg_value scans its lines for the key, and sys_cfg_channel checks a channel value.
 */
#include "padbridge/sys_cfg.h"

#include "padbridge/cfg_text.h"

#include <cctype>

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool equalCaseBlind(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::string sys_cfg_value(std::string_view text, std::string_view key, size_t max_chars) {
    for (const std::string_view line : cfg_lines(text)) {
        if (!line.empty() && line.front() == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || !equalCaseBlind(trimmed(line.substr(0, eq)), key)) continue;
        std::string_view value = line.substr(eq + 1);
        // The value is neither trimmed nor unescaped: "midi_channel = 3=x" gives " 3".
        value = value.substr(0, value.find('='));
        return std::string(value.substr(0, max_chars));
    }
    return {};
}

std::string sys_cfg_read(const std::string &resource_dir, std::string_view key, size_t max_chars) {
    std::string text;
    if (!cfg_load_file(resource_dir + "/" + SYS_CFG_FILE, text)) return {};
    return sys_cfg_value(text, key, max_chars);
}

int sys_cfg_channel(std::string_view value) {
    if (value.empty()) return 0;
    int channel = 0;
    // Trims here because values keep their blanks: " 3" gives 3, "16" gives -1.
    if (!cfg_int(trimmed(value), channel) || channel < 0 || channel > 15) return -1;
    return channel;
}
