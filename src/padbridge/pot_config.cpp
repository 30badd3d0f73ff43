/*
 * Reads the control configuration and preset files into the two control tables. Each configuration
 * line is parsed into seven numbers and an optional name, checked, then written to table 0 at idx
 * and to table 1 at idx-21, so idx 21-71 touches both. A preset line finds its idx by searching
 * the configuration text for its name and sets only the app_cc side. After configuration, relative
 * panel inputs with absolute outputs are switched to relative output.
 */
#include "padbridge/pot_config.h"

#include "padbridge/cfg_text.h"
#include "padbridge/padb_debug.h"
#include "padbridge/pot_table.h"

#include <string>

namespace {

struct ConfigLine {
    // Holds the numbers as read; only idx and the two cc values are range-checked, and the rest
    // are cut to 8 bits when stored.
    int idx, cf_cc, app_cc, ctl_type, data_type, add_data, add_data2;
    std::string_view name;
};

bool validCc(int cc) {
    return cc >= 0 && cc <= 127;
}

bool fitsTable0(int idx) {
    return idx >= 0 && idx < PADB_POTS;
}

bool fitsTable1(int idx) {
    // Maps idx 21 upwards to table 1 entry idx-21.
    return idx >= 21 && idx - 21 < PADB_POTS;
}

std::optional<ConfigLine> parseConfigLine(std::string_view line) {
    const auto words = cfg_words(line);
    // Words beyond the eighth are ignored, and a line of exactly seven numbers gets an empty name.
    if (words.size() < 7) return std::nullopt;
    int n[7];
    for (int i = 0; i < 7; ++i)
        if (!cfg_int(words[i], n[i])) return std::nullopt;
    return ConfigLine{n[0], n[1], n[2], n[3], n[4], n[5], n[6], words.size() > 7 ? words[7] : std::string_view{}};
}

void setMessageType(t_pot_internal &e, const ConfigLine &c) {
    e.ctl_type = static_cast<uint8_t>(c.ctl_type);
    e.vv_out_msg_type = static_cast<uint8_t>(c.data_type);
    e.add_data = static_cast<uint8_t>(c.add_data);
    e.tick_sent_min = static_cast<uint8_t>(c.add_data2);
    // A relative output's counter starts at POT_CENTRE, its rest position.
    if (c.data_type == 1) e.vv = POT_CENTRE;
}

void applyConfigLine(padb_core &core, const ConfigLine &c) {
    if (fitsTable0(c.idx)) {
        // Table 0 sends app_cc and receives cf_cc, and table 1 the reverse. For example, "30 5 40
        // …" sets panel[30] cc_in 5 and cc_out 40, and computer[9] cc_in 40 and cc_out 5.
        t_pot_internal &e = core.pots[PADB_PANEL][c.idx];
        e.cc_out = static_cast<uint8_t>(c.app_cc);
        // With cf_cc -1 only the app_cc side changes; the incoming number and the message types
        // keep their earlier values.
        if (c.cf_cc != -1) {
            e.cc_in = static_cast<uint8_t>(c.cf_cc);
            setMessageType(e, c);
        }
    }
    if (fitsTable1(c.idx)) {
        t_pot_internal &e = core.pots[PADB_COMPUTER][c.idx - 21];
        e.cc_in = static_cast<uint8_t>(c.app_cc);
        if (c.cf_cc != -1) {
            e.cc_out = static_cast<uint8_t>(c.cf_cc);
            dbg_pmesg(core, DBG_TRAFFIC, " Set %d to %2x cc_in and %2x app_cc\n", c.idx - 21, c.cf_cc, c.app_cc);
            setMessageType(e, c);
        }
    }
}

// The entry a preset names gets app_cc as a configuration line with cf_cc -1 would give it.
void applyAppCc(padb_core &core, int idx, int app_cc) {
    if (fitsTable0(idx)) core.pots[PADB_PANEL][idx].cc_out = static_cast<uint8_t>(app_cc);
    if (fitsTable1(idx)) core.pots[PADB_COMPUTER][idx - 21].cc_in = static_cast<uint8_t>(app_cc);
}

bool containsCaseBlind(std::string_view text, std::string_view needle) {
    // An empty needle matches every line.
    if (needle.empty()) return true;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    // The bound is written as i + size <= text size so that a needle longer than the text never
    // enters the loop, because unsigned subtraction would wrap.
    for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lower(text[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

std::string configPath(const std::string &resource_dir) {
    return resource_dir + "/" + POT_CONFIG_FILE;
}

} // namespace

void pot_apply_config(padb_core &core, std::string_view text) {
    // A refused line does not stop reading; a later line with the same idx overwrites an earlier
    // one.
    for (const std::string_view line : cfg_lines(text)) {
        if (cfg_line_skipped(line)) continue;
        const auto c = parseConfigLine(line);
        if (!c) {
            dbg_pmesg(core, DBG_DETAIL, "skip unreadable line %.*s\n", static_cast<int>(line.size()), line.data());
            continue;
        }
        dbg_pmesg(core, DBG_CONFIG, "read %d %d %d %d %d %d %d %.*s\n", c->idx, c->cf_cc, c->app_cc, c->ctl_type,
                  c->data_type, c->add_data, c->add_data2, static_cast<int>(c->name.size()), c->name.data());
        // The parsed line is logged before this check, so refused lines still appear at the
        // configuration level.
        if ((!fitsTable0(c->idx) && !fitsTable1(c->idx)) || !validCc(c->app_cc) ||
            (c->cf_cc != -1 && !validCc(c->cf_cc))) {
            dbg_pmesg(core, DBG_DETAIL, "refuse line with idx %d cf_cc %d app_cc %d\n", c->idx, c->cf_cc, c->app_cc);
            continue;
        }
        applyConfigLine(core, *c);
    }
    // This runs even when no line was applied, so the defaults are checked as well.
    pot_check_relative_outputs(core);
}

int pot_read_config(padb_core &core, const std::string &resource_dir) {
    const std::string path = configPath(resource_dir);
    std::string text;
    // On failure the table keeps its defaults, and no relative-output check is done.
    if (!cfg_load_file(path, text)) {
        padb_print(core, "error in open %s\n", path.c_str());
        return -1;
    }
    pot_apply_config(core, text);
    padb_print(core, "read config exit\n");
    return 0;
}

void pot_check_relative_outputs(padb_core &core) {
    std::string changed;
    for (int i = 0; i < PADB_POTS; ++i) {
        t_pot_internal &e = core.pots[PADB_PANEL][i];
        // Only table 0 is checked. Clearing the high nibble of add_data sets the zoom index to 0.
        if (e.vv_in_msg_type == 0 || e.vv_out_msg_type != 0) continue;
        e.vv_out_msg_type = 1;
        e.add_data &= 0x0F;
        // Entries 12 and 13 build " 12 13", which gives "relative inputs 12 13 had …".
        changed += ' ' + std::to_string(i);
    }
    if (!changed.empty())
        padb_print(core, "warning: relative inputs%s had an absolute output; they send relative steps at zoom 1\n",
                   changed.c_str());
}

std::optional<int> pot_find_preset_index(std::string_view config_text, std::string_view name) {
    for (const std::string_view line : cfg_lines(config_text)) {
        if (cfg_line_skipped(line) || !containsCaseBlind(line, name)) continue;
        // The field ends at the first space (the whole line if there is none) and is cut to 7
        // characters. The first matching line decides even when its field is not a number, and the
        // name can match inside any field, numbers included.
        const std::string_view field = line.substr(0, line.find(' ')).substr(0, 7);
        int idx = 0;
        if (!cfg_int(field, idx)) return std::nullopt;
        return idx;
    }
    return std::nullopt;
}

void pot_apply_preset(padb_core &core, std::string_view preset_text, std::string_view config_text) {
    for (const std::string_view line : cfg_lines(preset_text)) {
        if (cfg_line_skipped(line)) continue;
        const auto words = cfg_words(line);
        int app_cc = 0;
        // Lines with fewer than two words, or whose second word is not a number, are dropped
        // without a log line.
        if (words.size() < 2 || !cfg_int(words[1], app_cc)) continue;
        const std::string_view name = words[0];
        dbg_pmesg(core, DBG_CONFIG, "read %.*s %d\n", static_cast<int>(name.size()), name.data(), app_cc);
        if (!validCc(app_cc)) continue;
        dbg_pmesg(core, DBG_DETAIL, " get field %.*s \n", static_cast<int>(name.size()), name.data());
        // Each preset line scans the configuration text again from its start.
        const auto idx = pot_find_preset_index(config_text, name);
        if (!idx) continue;
        dbg_pmesg(core, DBG_DETAIL, " got %d \n", *idx);
        if (!fitsTable0(*idx) && !fitsTable1(*idx)) continue;
        applyAppCc(core, *idx, app_cc);
        dbg_pmesg(core, DBG_DETAIL, "update %d %d \n", *idx, app_cc);
    }
}

void pot_read_preset(padb_core &core, const std::string &resource_dir, std::string_view preset) {
    if (preset.empty()) return;
    int number = 0;
    // Preset "3" gives "<resource_dir>/quiloset.midictl.cfg3.txt.ok"; a non-numeric value is only
    // logged.
    if (!cfg_int(preset, number)) {
        dbg_pmesg(core, DBG_DETAIL, "no preset file %.*s \n", static_cast<int>(preset.size()), preset.data());
        return;
    }
    const std::string config = configPath(resource_dir);
    const std::string path = config + std::to_string(number) + ".txt.ok";
    dbg_pmesg(core, DBG_DETAIL, "got preset %s \n", path.c_str());
    std::string presetText;
    if (!cfg_load_file(path, presetText)) {
        dbg_pmesg(core, DBG_DETAIL, "no preset file %s \n", path.c_str());
        return;
    }
    std::string configText;
    // The result is not checked; the names are looked up in whatever text cfg_load_file left.
    cfg_load_file(config, configText);
    pot_apply_preset(core, presetText, configText);
}
