/*
 * Turns bus_trace script text into script_line values and expands parameters in script and trace
 * lines. Each raw line goes through script_expand first, which passes comment lines through
 * untouched, applies an "if NAME=..." guard and substitutes each $NAME. script_parse then
 * dispatches on the first word: post, policy and the numbered ops go to helpers, and it reads
 * expect, sleep, rbox and setting itself. Every failure returns false with a message in *error.
 */
#include "script.h"

#include "harness/script_words.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace {

// track_id goes to the error form of the body only for mLoadError and mPlayError, judged from
// m->sysex.name, so the message must be stuffed before any field is set. Values are narrowed by
// cast, so hl_row=300 stores 44.
bool setField(msg *m, const std::string &field, long long v) {
    msg_body &b = m->sysex.body;
    const u16 name = m->sysex.name;
    const bool error = name == mLoadError || name == mPlayError;
    if (field == "track_id") (error ? b.track_err.track_id : b.track.track_id) = static_cast<u32>(v);
    else if (field == "rbox_id") b.track.rbox_id = static_cast<u32>(v);
    else if (field == "err") b.track_err.err = static_cast<int>(v);
    else if (field == "data_id") b.pop_up.data_id = static_cast<u32>(v);
    else if (field == "hl_row") b.pop_up.hl_row = static_cast<u8>(v);
    else if (field == "data1") b.pop_up.data1 = static_cast<u8>(v);
    else if (field == "data2") b.pop_up.data2 = static_cast<u16>(v);
    else if (field == "value") b.db.value = static_cast<u32>(v);
    else if (field == "index") b.endofsong.index = static_cast<u32>(v);
    else if (field == "tnum") b.trigger.tnum = static_cast<u8>(v);
    else if (field == "pos") b.trigger.pos = static_cast<u32>(v);
    else if (field == "loaded") b.trigger.loaded = static_cast<u8>(v);
    else return false;
    return true;
}

bool parsePost(std::istringstream &in, script_line *out, std::string *error) {
    std::string name, id;
    in >> name >> id;
    long long idValue = 0;
    // The comma expression stores the message and then yields false; every error return in this
    // file uses this form.
    if (!script_message_id(name, &out->command)) return *error = "unknown message \"" + name + "\"", false;
    if (!script_number(id, 0, 0xFFFF, &idValue)) return *error = "bad id \"" + id + "\"", false;
    msg_stuff_sysex(&out->message, out->command, static_cast<u16>(idValue));
    std::string field;
    while (in >> field) {
        const auto eq = field.find('=');
        long long v = 0;
        // The line fails on a word without '=', on a value script_number rejects for the range
        // -0x80000000 to 0xFFFFFFFF, or on an unknown field name. A field given twice keeps its
        // last value.
        if (eq == std::string::npos || !script_number(field.substr(eq + 1), -0x80000000LL, 0xFFFFFFFFLL, &v) ||
            !setField(&out->message, field.substr(0, eq), v))
            return *error = "bad field \"" + field + "\"", false;
    }
    out->op = script_op::Post;
    return true;
}

bool parsePolicy(std::istringstream &in, script_line *out, std::string *error) {
    std::string name, kind, arg, extraDelay, extra;
    in >> name >> kind >> arg >> extraDelay >> extra;
    long long v = 0;
    if (!script_message_id(name, &out->command)) return *error = "unknown message \"" + name + "\"", false;
    // Only error takes a fourth word, its delay; a fifth word is refused for every kind.
    if (!extra.empty() || (kind != "error" && !extraDelay.empty())) return *error = "too many words", false;
    if (kind == "confirm") {
        if (!arg.empty() && !script_number(arg, 0, 600000, &v)) return *error = "bad delay \"" + arg + "\"", false;
        // A missing delay leaves v at 0. One value fills both of the last two policy members, as
        // "<name> error -3 200" gives {FAKE_ERROR, -3, 200, 200}.
        out->policy = {FAKE_CONFIRM, 0, static_cast<u32>(v), static_cast<u32>(v)};
    } else if (kind == "error") {
        if (!script_number(arg, -0x80000000LL, 0x7FFFFFFFLL, &v)) return *error = "bad error code \"" + arg + "\"", false;
        long long delay = 0;
        if (!extraDelay.empty() && !script_number(extraDelay, 0, 600000, &delay))
            return *error = "bad delay \"" + extraDelay + "\"", false;
        out->policy = {FAKE_ERROR, static_cast<int>(v), static_cast<u32>(delay), static_cast<u32>(delay)};
    } else if (kind == "drop" && arg.empty()) {
        out->policy = {FAKE_DROP, 0, 0, 0};
    } else {
        return *error = "bad policy \"" + kind + "\"", false;
    }
    out->op = script_op::Policy;
    return true;
}

struct NumberedOp {
    const char *word;
    script_op op;
    int min_count;
    int max_count;
};

// cursors alone has an optional last number; shutdown takes none.
constexpr NumberedOp kNumberedOps[] = {
    {"cursors", script_op::Cursors, 6, 7},
    {"stored", script_op::Stored, 7, 7},
    {"sync", script_op::Sync, 3, 3},
    {"position", script_op::Position, 4, 4},
    {"tapped", script_op::Tapped, 3, 3},
    {"shutdown", script_op::Shutdown, 0, 0},
};

// Returns: whether word is one of the ops that take a list of numbers; *ok says whether the
// line was understood.
bool parseNumbered(const std::string &word, std::istringstream &in, script_line *out, std::string *error, bool *ok) {
    for (const NumberedOp &op : kNumberedOps) {
        if (word != op.word) continue;
        int count = 0;
        std::string text;
        while (in >> text) {
            // count == 8 stops a ninth number before it would write past n, whatever the op's
            // maximum.
            if (count == 8 || !script_number(text, -0x80000000LL, 0xFFFFFFFFLL, &out->n[count]))
                return *error = "bad number \"" + text + "\"", *ok = false, true;
            ++count;
        }
        if (count < op.min_count || count > op.max_count) return *error = "wrong count of numbers", *ok = false, true;
        if (op.op == script_op::Cursors && count == 6) out->n[6] = 0xFFFFFFFFLL;
        out->op = op.op;
        *ok = true;
        return true;
    }
    return false;
}

} // namespace

bool script_parse(const std::string &line, script_line *out, std::string *error) {
    *out = script_line{};
    std::istringstream in(line);
    std::string word;
    if (!(in >> word) || word[0] == '#') return true;
    long long a = 0, b = 0;
    std::string x, y, extra;
    if (word == "post") return parsePost(in, out, error);
    if (word == "policy") return parsePolicy(in, out, error);
    bool ok = false;
    if (parseNumbered(word, in, out, error, &ok)) return ok;
    if (word == "expect") {
        // The text is cut from the raw line, not the stream, so its inner spacing is kept exactly.
        // Only spaces after the word are skipped, and trailing spaces and '\r' are trimmed:
        // "expect  mModuleInit 4 \r" gives "mModuleInit 4".
        const auto at = line.find("expect") + 6;
        out->text = line.substr(line.find_first_not_of(' ', at) == std::string::npos ? line.size()
                                                                                        : line.find_first_not_of(' ', at));
        while (!out->text.empty() && (out->text.back() == ' ' || out->text.back() == '\r')) out->text.pop_back();
        if (out->text.empty()) return *error = "expect needs a line", false;
        out->op = script_op::Expect;
        return true;
    }
    in >> x >> y >> extra;
    if (!extra.empty()) return *error = "too many words", false;
    if (word == "sleep" && y.empty() && script_number(x, 0, 600000, &a)) {
        out->op = script_op::Sleep;
    } else if (word == "rbox" && y.empty() && script_number(x, 1, 0xFFFFFFFFLL, &a)) {
        out->op = script_op::Rbox;
    } else if (word == "setting" && script_number(x, 0, 0xFFFF, &a) && script_number(y, 0, 0xFFFFFFFFLL, &b)) {
        out->op = script_op::Setting;
    } else {
        return *error = "not understood", false;
    }
    out->a = static_cast<u32>(a);
    out->b = static_cast<u32>(b);
    return true;
}

namespace {

bool nameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool validName(const std::string &name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), nameChar);
}

const std::string *lookUp(const std::string &name, const script_params &params, std::string *error) {
    const auto it = params.find(name);
    if (it == params.end()) return *error = "parameter \"" + name + "\" not given", nullptr;
    return &it->second;
}

// "if NAME=V1,V2 rest": *kept says whether the parameter is one of the values, *rest the line.
bool guard(const std::string &line, const script_params &params, std::string *rest, bool *kept,
           std::string *error) {
    std::istringstream in(line);
    std::string word, condition;
    in >> word >> condition;
    const auto eq = condition.find('=');
    // Refuses a condition with no '=', a bad name or nothing after the '=', such as "if MODE=".
    // The parameter must be given even when the line would be dropped.
    if (eq == std::string::npos || !validName(condition.substr(0, eq)) || eq + 1 == condition.size())
        return *error = "bad condition \"" + condition + "\"", false;
    const std::string *value = lookUp(condition.substr(0, eq), params, error);
    if (!value) return false;
    rest->clear();
    std::getline(in >> std::ws, *rest);
    if (rest->empty()) return *error = "if needs a line", false;
    *kept = false;
    std::istringstream values(condition.substr(eq + 1));
    // The line is kept when any comma-separated value matches exactly: with MODE=b, "if MODE=a,b"
    // keeps it and "if MODE=bc" drops it.
    for (std::string v; std::getline(values, v, ',');) *kept = *kept || v == *value;
    return true;
}

} // namespace

bool script_param(const std::string &arg, script_params *params) {
    const auto eq = arg.find('=');
    // The argument is split at the first '=', so "A=b=c" gives A the value "b=c". An empty value
    // is allowed, and a later argument for the same name replaces the earlier one.
    if (eq == std::string::npos || !validName(arg.substr(0, eq))) return false;
    (*params)[arg.substr(0, eq)] = arg.substr(eq + 1);
    return true;
}

bool script_expand(const std::string &line, const script_params &params, std::string *out, bool *kept,
                   std::string *error) {
    *kept = true;
    const auto first = line.find_first_not_of(" \t");
    // Comment lines skip expansion, so a '$' in one is never an error.
    if (first != std::string::npos && line[first] == '#') return *out = line, true;
    std::string text = line;
    std::string word;
    std::istringstream(line) >> word;
    if (word == "if") {
        if (!guard(line, params, &text, kept, error)) return false;
    }
    // The guarded rest is expanded even when *kept is false, so a dropped line that names an
    // unknown parameter still fails.
    out->clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$') {
            out->push_back(text[i]);
            continue;
        }
        // The name is the longest run of letters, digits and '_' after the '$': "$DECK." reads
        // DECK and keeps the '.'.
        std::size_t end = i + 1;
        while (end < text.size() && nameChar(text[end])) ++end;
        if (end == i + 1) return *error = "'$' without a name", false;
        const std::string *value = lookUp(text.substr(i + 1, end - i - 1), params, error);
        if (!value) return false;
        *out += *value;
        // Set to end - 1 because the loop's ++i then lands on the first character after the name.
        i = end - 1;
    }
    return true;
}
