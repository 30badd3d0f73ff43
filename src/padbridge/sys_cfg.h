// The system configuration file ("KEY=VALUE" lines) of the resource folder: gadget strings,
// product name, channel and preset.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr const char *SYS_CFG_FILE = "quiloset.sys.cfg";
inline constexpr size_t SYS_CFG_SHORT = 14;  // gadget strings, channel, preset
inline constexpr size_t SYS_CFG_LONG = 30;   // the product name printed by "-c"

// Returns: the value of the first line not beginning with "#" whose text before its first "=",
// trimmed of blanks and tabs, equals key case-blind: the text after that "=" up to the next "="
// or the line end, cut to max_chars; empty when no line matches.
std::string sys_cfg_value(std::string_view text, std::string_view key, size_t max_chars);

// The same for the file resource_dir/quiloset.sys.cfg; a missing file gives empty values.
std::string sys_cfg_read(const std::string &resource_dir, std::string_view key, size_t max_chars);

// Returns: the channel a "midi_channel" value names: 0 to 15 as written (empty counts as 0);
// -1 for anything else.
int sys_cfg_channel(std::string_view value);
