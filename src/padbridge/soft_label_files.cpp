// The three label files. Each line is taken whole or refused whole, so a bad line never
// leaves a half-filled entry behind.
#include "padbridge/cfg_text.h"
#include "padbridge/padb_debug.h"
#include "padbridge/soft_label.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace {

// A word fits when it leaves room for the terminating NUL in a PADB_WORD buffer; only the words a
// line uses are checked, so trailing extra words may be of any length.
bool wordsFit(std::span<const std::string_view> words) {
    return std::all_of(words.begin(), words.end(),
                       [](std::string_view w) { return w.size() < static_cast<size_t>(PADB_WORD); });
}

void copyWord(std::string_view word, char (&out)[PADB_WORD]) {
    // Cuts at PADB_WORD - 1 characters; callers check with wordsFit first, so after that check
    // nothing is cut.
    const size_t n = std::min(word.size(), static_cast<size_t>(PADB_WORD - 1));
    std::memcpy(out, word.data(), n);
    out[n] = '\0';
}

void refuse(const padb_core &core, const char *file, std::string_view line) {
    dbg_pmesg(core, DBG_DETAIL, "refuse line of %s: %.*s\n", file, static_cast<int>(line.size()), line.data());
}

// Returns: the colour list's index of name among the colours read, -1 when absent.
int colorIndex(const padb_core &core, std::string_view name) {
    // Scans only the first total_color_list entries, matching the name word of each colour line;
    // the first match wins.
    for (int i = 0; i < core.total_color_list; ++i)
        if (name == core.colorList[i].key_name) {
            dbg_pmesg(core, DBG_DETAIL, "color_name %.*s is in %d \n", static_cast<int>(name.size()), name.data(), i);
            return i;
        }
    return -1;
}

template <typename Apply>
void readFile(padb_core &core, const std::string &resource_dir, const char *name, Apply apply) {
    std::string text;
    // A file that cfg_load_file cannot read is skipped, leaving its list as it was.
    if (cfg_load_file(resource_dir + "/" + name, text)) apply(core, text);
}

} // namespace

void sl_apply_colors(padb_core &core, std::string_view text) {
    for (const std::string_view line : cfg_lines(text)) {
        if (cfg_line_skipped(line)) continue;
        const auto words = cfg_words(line);
        int idx = 0;
        // Once total_color_list reaches PADB_COLORS, every further line is refused, whatever its
        // index.
        if (words.size() < 3 || !cfg_int(words[0], idx) || idx < 0 || idx >= PADB_COLORS ||
            !wordsFit(std::span(words).first(3)) || core.total_color_list >= PADB_COLORS) {
            refuse(core, SL_COLOR_FILE, line);
            continue;
        }
        // The entry is placed by the file's index, not by arrival order; a repeated index
        // overwrites the earlier entry and still raises total_color_list.
        t_labellist &color = core.colorList[idx];
        color.idx = idx;
        // The second word is the escape code sl_render expands; the third is the name that label
        // texts refer to.
        copyWord(words[1], color.label_name);
        copyWord(words[2], color.key_name);
        ++core.total_color_list;
    }
}

void sl_apply_positions(padb_core &core, std::string_view text) {
    for (const std::string_view line : cfg_lines(text)) {
        if (cfg_line_skipped(line)) continue;
        dbg_pmesg(core, DBG_CONFIG, "read %.*s\n", static_cast<int>(line.size()), line.data());
        const auto words = cfg_words(line);
        int x = 0;
        int y = 0;
        if (words.size() < 3 || !cfg_int(words[0], x) || !cfg_int(words[1], y) ||
            !wordsFit(std::span(words).first(3)) || core.total_soft_label >= PADB_LABELS) {
            refuse(core, SL_POSITION_FILE, line);
            continue;
        }
        // Positions are appended in file order, which is the order sl_draw_all_unlit uses; the
        // slot is reset first so no note, text or colour from before remains.
        t_soft_label &label = core.soft_label_array[core.total_soft_label++];
        label = t_soft_label{};
        label.x_pos = x;
        label.y_pos = y;
        copyWord(words[2], label.key_name);
        dbg_pmesg(core, DBG_DETAIL, "have key %s in x:%d y:%d \n", label.key_name, x, y);
    }
}

void sl_apply_texts(padb_core &core, std::string_view text) {
    for (const std::string_view line : cfg_lines(text)) {
        if (cfg_line_skipped(line)) continue;
        const auto words = cfg_words(line);
        int note = 0;
        // Words: key name, text, note, on colour, off colour.
        if (words.size() < 5 || !cfg_int(words[2], note) || !wordsFit(std::span(words).first(5))) {
            refuse(core, SL_TEXT_FILE, line);
            continue;
        }
        const std::string_view key = words[0];
        int index = 0;
        while (index < core.total_soft_label && key != core.soft_label_array[index].key_name) ++index;
        if (index == core.total_soft_label) {
            dbg_pmesg(core, DBG_DETAIL, "invalid key_name %.*s \n", static_cast<int>(key.size()), key.data());
            // An unknown key is logged on its own, not through refuse.
            continue;
        }
        dbg_pmesg(core, DBG_DETAIL, "key_name %.*s is in %d \n", static_cast<int>(key.size()), key.data(), index);
        t_soft_label &label = core.soft_label_array[index];
        label.cc = static_cast<uint8_t>(note);
        sl_format_text(words[1], label.label_name);
        // A colour name not among the colours read gives -1, which colorOf later draws as colour
        // 0.
        label.on_color_idx = colorIndex(core, words[3]);
        label.off_color_idx = colorIndex(core, words[4]);
        label.has_text = true;
        // Counts accepted lines, so a key repeated in the file is counted once per line.
        ++core.total_valid_soft_label;
    }
}

int sl_load(padb_core &core, const std::string &resource_dir) {
    // Order matters: texts resolve colour names against colours already read and find labels by
    // the key names the position file gave.
    readFile(core, resource_dir, SL_COLOR_FILE, sl_apply_colors);
    readFile(core, resource_dir, SL_POSITION_FILE, sl_apply_positions);
    readFile(core, resource_dir, SL_TEXT_FILE, sl_apply_texts);
    return core.total_valid_soft_label;
}
