// Feeds any text to padbridge's five file readers: the control configuration, a preset, the
// colours, the label positions and the label texts (the input's parts between 00 bytes, in
// that order). Whatever the files hold, the lists stay within their bounds, every number the
// table sends stays below 0x80, and every label draws as a cursor move, a colour, nine
// characters and the reset.
#include "padbridge/cfg_text.h"
#include "padbridge/padb_core.h"
#include "padbridge/pot_config.h"
#include "padbridge/pot_table.h"
#include "padbridge/soft_label.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

struct CheckingSink : padb_sink {
    long to_computer(std::span<const uint8_t> bytes) override { return static_cast<long>(bytes.size()); }
    void to_panel(std::span<const uint8_t> bytes) override {
        check(bytes.size() == 3 && bytes[0] >= 0x80 && bytes[1] < 0x80 && bytes[2] < 0x80);
    }
    void to_console(std::span<const uint8_t> bytes) override {
        const std::string_view s(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        check(s.substr(0, 2) == "\x1b[");
        check(s.size() >= 6 && s.substr(s.size() - 4) == "\x1b[0m");
    }
    void power_off() override {}
    void print(std::string_view) override {}
    void debug(std::string_view) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (parts.size() < 4) {
        const size_t end = all.find('\0', start);
        if (end == std::string_view::npos) break;
        parts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    parts.push_back(all.substr(std::min(start, all.size())));
    parts.resize(5);

    CheckingSink sink;
    auto core = std::make_unique<padb_core>();
    padb_core_init(*core, &sink);
    core->msglevel = 30;
    pot_apply_config(*core, parts[0]);
    pot_apply_preset(*core, parts[1], parts[0]);
    sl_apply_colors(*core, parts[2]);
    sl_apply_positions(*core, parts[3]);
    sl_apply_texts(*core, parts[4]);

    for (int t = 0; t < 2; ++t)
        for (const t_pot_internal &e : core->pots[t]) check(e.cc_in < 0x80 && e.cc_out < 0x80);
    check(core->total_color_list >= 0 && core->total_color_list <= PADB_COLORS);
    check(core->total_soft_label >= 0 && core->total_soft_label <= PADB_LABELS);
    check(core->total_valid_soft_label >= 0);
    for (const t_labellist &c : core->colorList) check(std::strlen(c.label_name) < PADB_WORD);
    for (int i = 0; i < core->total_soft_label; ++i) {
        const t_soft_label &l = core->soft_label_array[i];
        check(std::strlen(l.key_name) < PADB_WORD);
        check(std::strlen(l.label_name) == (l.has_text ? PADB_LABEL_CHARS : 0));
    }

    sl_draw_all_unlit(*core);
    for (int note = 0; note < 128; note += 7) {
        sl_process_note(*core, static_cast<uint8_t>(note), 0x7F);
        sl_process_note(*core, static_cast<uint8_t>(note), 0x45);
        btn_process_pkg(*core, 0x90, static_cast<uint8_t>(note), 0x11, PADB_COMPUTER);
    }
    for (int i = 0; i < 3; ++i) pot_check_all(*core, 2);

    // The preset lookup and the number reader on the raw text.
    pot_find_preset_index(parts[0], parts[1].substr(0, 40));
    int value = 0;
    for (const std::string_view word : cfg_words(parts[2].substr(0, 200))) cfg_int(word, value);
    return 0;
}
