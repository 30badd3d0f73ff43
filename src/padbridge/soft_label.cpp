/*
 * Turns label records into console bytes: sl_format_text normalises a label's nine characters,
 * sl_echo_escapes expands a colour's escape code the way echo -e would, and sl_render joins cursor
 * move, colour code, text and reset. sl_draw renders one label into a local string, logs the
 * matching shell command and hands the bytes to core.sink in one write. sl_process_note finds the
 * label tied to a note and picks the value to draw it with. All of them read the label and colour
 * tables that the label files fill.
 */
#include "padbridge/soft_label.h"

#include "padbridge/padb_debug.h"

#include <cstring>

namespace {

constexpr char kReset[] = "\x1b[0m";

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to max octal digits of code from pos on. Returns: their value in 8 bits.
char readOctal(std::string_view code, size_t &pos, int max) {
    unsigned value = 0;
    for (int n = 0; n < max && pos < code.size() && isOctal(code[pos]); ++n, ++pos)
        value = value * 8 + static_cast<unsigned>(code[pos] - '0');
    // Digits beyond 8 bits wrap: \777 is 511, kept as 255.
    return static_cast<char>(value & 0xFF);
}

// Maps an index outside the colour table, such as the -1 of an unknown colour name, to colour 0,
// so the colorList read in sl_render stays in range.
int colorOf(int index) {
    return (index < 0 || index >= PADB_COLORS) ? 0 : index;
}

} // namespace

void sl_format_text(std::string_view text, char (&out)[PADB_WORD]) {
    std::memset(out, ' ', PADB_LABEL_CHARS);
    out[PADB_LABEL_CHARS] = '\0';
    if (text == "NA") return;
    for (size_t i = 0; i < text.size() && i < PADB_LABEL_CHARS; ++i) {
        char c = text[i];
        // A NUL would cut the stored text short; like every control byte it shows as a blank.
        if (c == '_' || c == '\0')
            c = ' ';
        else if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out[i] = c;
    }
}

void sl_echo_escapes(std::string_view code, std::string &out) {
    size_t pos = 0;
    while (pos < code.size()) {
        const char c = code[pos++];
        // A plain character, or a backslash that ends the code, is copied as it stands.
        if (c != '\\' || pos == code.size()) {
            out += c;
            continue;
        }
        const char e = code[pos++];
        switch (e) {
        case '\\': out += '\\'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        // \c stops the whole expansion: nothing after it, not even later escapes, is appended.
        case 'c': return;
        case 'e': out += '\x1b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        // \0 takes up to three further octal digits: \0101 gives 65, and \0 alone gives byte 0.
        case '0': out += readOctal(code, pos, 3); break;
        case 'x': {
            // Without a hex digit after \x, both characters stay as written and the next character
            // is read as plain text; one digit alone is enough, so \x4 gives byte 4.
            const int high = pos < code.size() ? hexValue(code[pos]) : -1;
            if (high < 0) {
                out += "\\x";
                break;
            }
            ++pos;
            int value = high;
            const int low = pos < code.size() ? hexValue(code[pos]) : -1;
            if (low >= 0) {
                value = value * 16 + low;
                ++pos;
            }
            out += static_cast<char>(value);
            break;
        }
        default:
            if (isOctal(e)) {
                // Steps back so that e counts as the first of the three digits: \101 gives
                // 1*64+0*8+1 = 65.
                --pos;
                out += readOctal(code, pos, 3);
            } else {
                out += '\\';
                out += e;
            }
        }
    }
}

void sl_render(const padb_core &core, const t_soft_label &label, int v, std::string &out) {
    // Any nonzero v, not only 1, selects the on colour.
    const int color = colorOf(v != 0 ? label.on_color_idx : label.off_color_idx);
    out += "\x1b[" + std::to_string(label.x_pos) + ';' + std::to_string(label.y_pos) + 'H';
    sl_echo_escapes(core.colorList[color].label_name, out);
    // The colour code is expanded, but the label text is copied byte by byte with control bytes
    // and DEL as blanks, so a text cannot move the cursor or change colour.
    for (const char *p = label.label_name; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        out += (byte < 0x20 || byte == 0x7F) ? ' ' : *p;
    }
    out += kReset;
}

void sl_draw(padb_core &core, int index, int v) {
    if (index < 0 || index >= core.total_soft_label) return;
    const t_soft_label &label = core.soft_label_array[index];
    std::string bytes;
    sl_render(core, label, v, bytes);
    // The colour is picked again only for the log line, which shows the unexpanded colour code.
    const int color = colorOf(v != 0 ? label.on_color_idx : label.off_color_idx);
    dbg_pmesg(core, DBG_DETAIL, "cmd echo -ne \"\\033[%d;%dH%s%s\\033[0m\" > /dev/tty0 \n", label.x_pos,
              label.y_pos, core.colorList[color].label_name, label.label_name);
    // Without a sink the label is only logged.
    if (core.sink != nullptr)
        core.sink->to_console({reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()});
}

void sl_process_note(padb_core &core, uint8_t note, uint8_t value) {
    dbg_pmesg(core, DBG_DETAIL, "check sl %d %d \n", note, value);
    int index = 0;
    while (index < core.total_soft_label && core.soft_label_array[index].cc != note) ++index;
    // Also returns when the text file gave no label a text.
    if (index == core.total_soft_label || core.total_valid_soft_label == 0) return;
    dbg_pmesg(core, DBG_DETAIL, "want to show %d label with %d \n", index, value);
    // 127 is full on and becomes 1, a plain lit draw; 0 stays 0, unlit; other values pass through
    // as v.
    int v = value == 127 ? 1 : value;
    t_soft_label &label = core.soft_label_array[index];
    // Bit 0x40 marks a selection: with value 0x45 the old cur_label_idx moves to pre_label_idx,
    // cur_label_idx becomes 0x45 & 0xBF = 5, and the label is drawn with its on_color_idx as v,
    // lit whenever that index is nonzero.
    if ((v & 0x40) != 0) {
        label.pre_label_idx = label.cur_label_idx;
        label.cur_label_idx = v & 0xBF;
        v = label.on_color_idx;
    }
    sl_draw(core, index, v);
}

void sl_draw_all_unlit(padb_core &core) {
    // Labels without a text are skipped, so positions that no text line named stay blank on the
    // console.
    for (int i = 0; i < core.total_soft_label; ++i)
        if (core.soft_label_array[i].has_text) sl_draw(core, i, 0);
}
