/*
 * Turns one script line into an lcd_script_line, which runScript then carries out. The first word
 * picks the operation: msg, deck and expect read their own lists of fields, and every other word
 * takes at most two more words. Integers are checked by script_number against an explicit range
 * for each field, reals by real, key names by keyValue, and texts by unescaped.
 * lcd_script_body_numbers works on the other side: it reads the numbers back out of a traced
 * message's formatted line so that Trace::expect can compare them in order.
 */
#include "script_lines.h"

#include "harness/script_words.h"

#include "lcd/shell/lcd_keysyms.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// strtod must use up the whole text, so "1.5" passes while "1.5x" and the empty text fail. A
// finite value such as 1e40 is still refused by the bound.
bool real(const std::string &text, double *out) {
    if (text.empty()) return false;
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // Tempos and speeds are floats: a value beyond one is refused, not converted.
    return *end == '\0' && std::isfinite(*out) && std::fabs(*out) < 1.0e30;
}

struct KeyName {
    const char *name;
    int value;
};
// Names a script may use for a key, each mapped to the lcdkey value that keyValue returns for it.
constexpr KeyName kKeys[] = {
    {"Up", lcdkey::Up},          {"Down", lcdkey::Down},         {"Left", lcdkey::Left},
    {"Right", lcdkey::Right},    {"Return", lcdkey::Return},     {"Escape", lcdkey::Escape},
    {"KP_Enter", lcdkey::KP_Enter}, {"KP_Left", lcdkey::KP_Left}, {"KP_Right", lcdkey::KP_Right},
    {"KP_Up", lcdkey::KP_Up},    {"KP_Down", lcdkey::KP_Down},   {"BackSpace", lcdkey::BackSpace},
    {"Delete", lcdkey::Delete},  {"Home", lcdkey::Home},         {"End", lcdkey::End},
    {"Page_Up", lcdkey::Page_Up}, {"Page_Down", lcdkey::Page_Down}, {"Alt_R", lcdkey::Alt_R},
    {"Super_R", lcdkey::Super_R}, {"Print", lcdkey::Print},       {"PrintScreen", lcdkey::PrintScreen3270},
};

// The order of the tries decides ambiguous names. The table comes first, then "F" with 1..22 ("F5"
// gives lcdkey::F(5)), then a single non-digit character as its byte ("a" gives 97, and "F" alone
// gives 70). Last comes a number up to 0xFFFF, so "7" is key code 7, not the character '7'.
bool keyValue(const std::string &name, int *out) {
    for (const KeyName &k : kKeys)
        if (name == k.name) return *out = k.value, true;
    long long n = 0;
    if (name.size() >= 2 && name[0] == 'F' && script_number(name.substr(1), 1, 22, &n))
        return *out = lcdkey::F(static_cast<int>(n)), true;
    if (name.size() == 1 && !(name[0] >= '0' && name[0] <= '9')) return *out = static_cast<unsigned char>(name[0]), true;
    if (script_number(name, 0, 0xFFFF, &n)) return *out = static_cast<int>(n), true;
    return false;
}

// A text's "\xHH" is that byte (a space, or a separator of a library notice) and "\\" one
// backslash; any other backslash is an error.
bool unescaped(const std::string &value, std::string *out) {
    out->clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            *out += value[i];
            continue;
        }
        if (i + 1 < value.size() && value[i + 1] == '\\') {
            *out += '\\';
            ++i;
            continue;
        }
        // An escape needs four characters: "\x20" at the very end passes, but a shorter "\x2"
        // fails the bound. The byte must be 1..0xFF, so "\x00" is refused.
        long long byte = 0;
        if (i + 3 >= value.size() || value[i + 1] != 'x' ||
            !script_number("0x" + value.substr(i + 2, 2), 1, 0xFF, &byte))
            return false;
        *out += static_cast<char>(byte);
        // Together with the loop's ++i, this moves past all four characters of the escape.
        i += 3;
    }
    return true;
}

// Returns false for a bad value or an unknown field name, which parseMsg reports as a bad field.
bool setField(lcd_script_line *out, const std::string &field, const std::string &value) {
    msg_body &b = out->message.sysex.body;
    if (field == "text") {
        out->has_text = true;
        return unescaped(value, &out->text);
    }
    if (field == "bpm") {
        double v = 0;
        if (!real(value, &v)) return false;
        b.bpm.bpm = static_cast<float>(v);
        return true;
    }
    // Every remaining field takes an integer in the range -2^31..2^32-1, which is then cast to
    // that field's own type.
    long long v = 0;
    if (!script_number(value, -0x80000000LL, 0xFFFFFFFFLL, &v)) return false;
    if (field == "track") b.track.track_id = static_cast<u32>(v);
    else if (field == "value") b.status.value = static_cast<int>(v);
    else if (field == "key") b.status.key = static_cast<int>(v);
    else if (field == "type") b.bpm.type = static_cast<int>(v);
    else if (field == "data_id") b.pop_up.data_id = static_cast<u32>(v);
    else if (field == "hl_row") b.pop_up.hl_row = static_cast<u8>(v);
    else if (field == "data1") b.pop_up.data1 = static_cast<u8>(v);
    else if (field == "data2") b.pop_up.data2 = static_cast<u16>(v);
    else if (field == "pid") b.process.pid_child = static_cast<int>(v);
    else return false;
    return true;
}

// Both the name and the id must be present and valid. An empty name fails the lookup, and the
// fields that follow must each be name=value.
bool parseMsg(std::istringstream &in, lcd_script_line *out, std::string *error) {
    std::string name, id;
    in >> name >> id;
    u16 nameId = 0;
    long long idValue = 0;
    if (!script_message_id(name, &nameId)) return *error = "unknown message \"" + name + "\"", false;
    if (!script_number(id, 0, 0xFFFF, &idValue)) return *error = "bad id \"" + id + "\"", false;
    msg_stuff_sysex(&out->message, nameId, static_cast<u16>(idValue));
    std::string field;
    while (in >> field) {
        const auto eq = field.find('=');
        if (eq == std::string::npos || !setField(out, field.substr(0, eq), field.substr(eq + 1)))
            return *error = "bad field \"" + field + "\"", false;
    }
    out->op = lcd_script_op::Msg;
    return true;
}

// The has_ flags let runScript keep the deck's current position, length, tempo or type for any
// field the line leaves out. A field with no '=' gets an empty value and fails, and so does an
// unknown key, because ok stays false.
bool parseDeck(std::istringstream &in, lcd_script_line *out, std::string *error) {
    std::string deck, field;
    in >> deck;
    if (deck != "A" && deck != "B") return *error = "deck is A or B", false;
    out->deck = deck == "A" ? DECK_A : DECK_B;
    while (in >> field) {
        const auto eq = field.find('=');
        const std::string key = eq == std::string::npos ? field : field.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
        bool ok = false;
        if (key == "pos") ok = out->has_pos = script_number(value, 0, 0x7FFFFFFF, &out->pos);
        else if (key == "len") ok = out->has_len = script_number(value, 0, 0x7FFFFFFF, &out->len);
        else if (key == "type") ok = out->has_type = script_number(value, 0, 255, &out->type);
        else if (key == "speed") ok = out->has_speed = real(value, &out->speed);
        else if (key == "bpm") ok = out->has_bpm = real(value, &out->bpm);
        else if (key == "beat") ok = out->has_beat = real(value, &out->beat);
        if (!ok) return *error = "bad field \"" + field + "\"", false;
    }
    out->op = lcd_script_op::Deck;
    return true;
}

// The numbers are a prefix of the traced body's numbers: "expect X 0 12" matches a body that reads
// 12 3.
bool parseExpect(std::istringstream &in, lcd_script_line *out, std::string *error) {
    std::string name, id, n;
    in >> name >> id;
    long long idValue = 0;
    if (!script_message_id(name, &out->name)) return *error = "unknown message \"" + name + "\"", false;
    if (!script_number(id, 0, 0xFFFF, &idValue)) return *error = "bad id \"" + id + "\"", false;
    out->id = static_cast<u16>(idValue);
    while (in >> n) {
        long long v = 0;
        if (!script_number(n, -0x80000000LL, 0xFFFFFFFFLL, &v)) return *error = "bad number \"" + n + "\"", false;
        out->numbers.push_back(v);
    }
    out->op = lcd_script_op::Expect;
    return true;
}

} // namespace

bool lcd_script_parse(const std::string &line, lcd_script_line *out, std::string *error) {
    *out = lcd_script_line{};
    std::istringstream in(line);
    std::string word;
    // An empty line or a '#' comment is accepted and leaves out as a default line.
    if (!(in >> word) || word[0] == '#') return true;
    if (word == "msg") return parseMsg(in, out, error);
    if (word == "deck") return parseDeck(in, out, error);
    if (word == "expect") return parseExpect(in, out, error);
    // Reads up to two arguments; a third word is an error.
    std::string x, y, extra;
    in >> x >> y >> extra;
    if (!extra.empty()) return *error = "too many words", false;
    long long v = 0;
    if (word == "key") {
        if (!keyValue(x, &out->key)) return *error = "unknown key \"" + x + "\"", false;
        // Without a second word v stays 0, so the key is sent with zero steps.
        if (!y.empty() && !script_number(y, 0, 1000, &v)) return *error = "bad steps \"" + y + "\"", false;
        out->steps = static_cast<int>(v);
        out->op = lcd_script_op::Key;
    } else if (word == "knob" && y.empty() && script_number(x, -1000, 1000, &v)) {
        out->steps = static_cast<int>(v);
        out->op = lcd_script_op::Knob;
    } else if (word == "wait" && y.empty() && script_number(x, 0, 600000, &v)) {
        out->wait_ms = static_cast<int>(v);
        out->op = lcd_script_op::Wait;
    } else if (word == "shot" && !x.empty() && y.empty()) {
        out->text = x;
        out->op = lcd_script_op::Shot;
    } else if (word == "labels" && x.empty()) {
        out->op = lcd_script_op::Labels;
    } else if (word == "rows" && x.empty()) {
        out->op = lcd_script_op::Rows;
    } else if (word == "status" && x.empty()) {
        out->op = lcd_script_op::Status;
    } else if (word == "settings" && x.empty()) {
        out->op = lcd_script_op::Settings;
    } else if (word == "legible" && x.empty()) {
        out->op = lcd_script_op::Legible;
    } else if (word == "store" && script_number(x, 1, 0xFFFF, &v)) {
        out->id = static_cast<u16>(v);
        if (!script_number(y, -0x80000000LL, 0x7FFFFFFFLL, &v)) return *error = "bad value \"" + y + "\"", false;
        out->numbers.push_back(v);
        out->op = lcd_script_op::Store;
    } else {
        return *error = "not understood", false;
    }
    return true;
}

// Reads the text between the first '{' and the last '}'. "{track_id=12 value=3}" gives 12 and 3.
std::vector<long long> lcd_script_body_numbers(const std::string &traced) {
    std::vector<long long> numbers;
    const std::size_t open = traced.find('{');
    if (open == std::string::npos) return numbers;
    const std::string body = traced.substr(open + 1, traced.rfind('}') - open - 1);
    std::istringstream in(body);
    std::string word;
    // A body with no '=' anywhere is read word by word as hex, so "{0a ff}" gives 10 and 255.
    const bool raw = body.find('=') == std::string::npos;
    while (in >> word) {
        const std::size_t eq = word.find('=');
        const std::string value = eq == std::string::npos ? word : word.substr(eq + 1);
        char *end = nullptr;
        if (raw) {
            numbers.push_back(std::strtoll(value.c_str(), &end, 16));
            continue;
        }
        // Named values that are not numeric are left out, which shifts the positions of later
        // numbers. A value such as 1.5 becomes 1 through the cast.
        const double v = std::strtod(value.c_str(), &end);
        // A value no integer holds ("inf", "1e300") is not a number an expect can name.
        const bool whole = end != value.c_str() && *end == '\0' && std::isfinite(v) && std::fabs(v) < 9.0e18;
        if (whole) numbers.push_back(static_cast<long long>(v));
    }
    return numbers;
}
