/*
 * Composes notices as catalogue msgids and arguments joined by control-character separators, and
 * turns such a string back into display text. sys_notice_text splits a parameter into sentences,
 * and sentenceText matches each one to kSentences, translates it and fills its "%s" places through
 * argText. Any failed check makes the whole parameter fall back to plain text.
 */
#include "sys/msg/notice.h"

#include "sys/msg/translate.h"

#include <array>
#include <cstring>

namespace {

// All three are below 0x20, so plainText turns any of them inside an argument into a space.
constexpr char kSentence = '\x1e';
constexpr char kArg = '\x1f';
constexpr char kWord = '\x1d';

// In the order of sys_notice_id. One literal each: the catalogue check reads them so.
constexpr std::array<const char *, 16> kSentences = {
    sys_gettext_noop("The library cannot save anything: its card is write-protected or full."),
    sys_gettext_noop("The library was rebuilt for this version."),
    sys_gettext_noop("Kept: %s."),
    sys_gettext_noop("Nothing of the old one could be kept."),
    sys_gettext_noop("%s: Its database was made anew for this unit; its songs' cue points, loops and analysis were kept."),
    sys_gettext_noop("%s: Its database was made anew for this unit; nothing of the old one could be kept."),
    sys_gettext_noop("Only the first 50000 files of %s were added."),
    sys_gettext_noop("Folders of %s nested deeper than 32 levels were not scanned."),
    sys_gettext_noop("The library was damaged and made anew."),
    sys_gettext_noop("%s: Its database was damaged and made anew."),
    sys_gettext_noop("Some of what it held could not be read."),
    sys_gettext_noop("%s: The cue points, loops, gain and tempos of its songs could not be saved: it is missing, write-protected or full."),
    sys_gettext_noop("The library cannot save anything: its folder on the card is missing."),
    sys_gettext_noop("The library cannot save anything: its folder on the card is not a folder."),
    sys_gettext_noop("The library's folder was missing from the card; the library was made anew."),
    sys_gettext_noop("The library's file was a link or not a file; the library was made anew."),
};

int placeholders(std::string_view text) {
    int n = 0;
    // Non-overlapping: "%s%s" gives 2, "%%s" gives 1.
    for (std::size_t at = text.find("%s"); at != std::string_view::npos; at = text.find("%s", at + 2)) ++n;
    return n;
}

// Whether a translation may stand in for msgid: the same "%s" count and no other directive.
bool sameShape(std::string_view translation, std::string_view msgid) {
    // Steps over each "%s" whole; any other "%", whether trailing or in "%%", fails.
    for (std::size_t at = translation.find('%'); at != std::string_view::npos; at = translation.find('%', at + 2))
        if (at + 1 >= translation.size() || translation[at + 1] != 's') return false;
    return placeholders(translation) == placeholders(msgid);
}

// Cut to room bytes, at a character's start; control characters made spaces.
std::string plainText(std::string_view arg, std::size_t room) {
    if (arg.size() > room) {
        // Backs off over UTF-8 continuation bytes: with room 255 and a two-byte character at bytes
        // 254 and 255, the cut falls at 254.
        std::size_t end = room;
        while (end > 0 && (static_cast<unsigned char>(arg[end]) & 0xC0) == 0x80) --end;
        arg = arg.substr(0, end);
    }
    std::string out(arg);
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

// Always yields at least one part; separators at the ends or side by side give empty parts.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(sep);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

const char *lookUp(const char *msgid, const char *(*translate)(const char *)) {
    return translate != nullptr ? translate(msgid) : msgid;
}

bool hasControl(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20) return true;
    return false;
}

// Returns: false for an argument not of the composed form.
bool argText(std::string_view arg, const char *(*translate)(const char *), std::string *out) {
    if (arg.empty() || arg.front() != kWord) {
        // A plain argument from sys_notice never holds a control byte, since plainText replaced
        // them.
        if (hasControl(arg)) return false;
        *out = arg;
        return true;
    }
    // "\x1dA\x1dB" gives A and B, shown translated as "A, B"; an empty word, as in a lone "\x1d",
    // fails.
    const std::vector<std::string_view> words = split(arg.substr(1), kWord);
    if (static_cast<int>(words.size()) > SYS_NOTICE_MAX_WORDS) return false;
    for (const std::string_view word : words) {
        if (word.empty() || hasControl(word)) return false;
        if (!out->empty()) *out += ", ";
        *out += lookUp(std::string(word).c_str(), translate);
    }
    return true;
}

// Returns: false for a sentence not of the composed form.
bool sentenceText(std::string_view sentence, const char *(*translate)(const char *), std::string *out) {
    // fields[0] is matched by content, so only msgids from kSentences are accepted.
    const std::vector<std::string_view> fields = split(sentence, kArg);
    const char *msgid = nullptr;
    for (const char *known : kSentences)
        if (fields[0] == known) msgid = known;
    // The matching field count also keeps the substitution below within args.
    if (msgid == nullptr || static_cast<int>(fields.size()) - 1 != placeholders(msgid)) return false;
    std::vector<std::string> args(fields.size() - 1);
    for (std::size_t i = 1; i < fields.size(); ++i)
        if (!argText(fields[i], translate, &args[i - 1])) return false;
    std::string_view shown = lookUp(msgid, translate);
    // A translation with other directives falls back to the msgid, so each "%s" still takes
    // exactly one argument.
    if (!sameShape(shown, msgid)) shown = msgid;
    std::size_t next = 0;
    // Arguments go to out and never back into shown, so a "%s" inside an argument is not replaced.
    for (std::size_t at = shown.find("%s"); at != std::string_view::npos; at = shown.find("%s")) {
        *out += shown.substr(0, at);
        *out += args[next++];
        shown.remove_prefix(at + 2);
    }
    *out += shown;
    return true;
}

} // namespace

std::string sys_notice(sys_notice_id id, std::initializer_list<std::string_view> args) {
    const auto index = static_cast<std::size_t>(id);
    // An unknown id or a wrong argument count yields an empty string.
    if (index >= kSentences.size() || static_cast<int>(args.size()) != placeholders(kSentences[index])) return {};
    std::string out(1, kSentence);
    out += kSentences[index];
    for (const std::string_view arg : args) {
        out += kArg;
        out += plainText(arg, SYS_NOTICE_MAX_ARG_BYTES);
    }
    return out;
}

std::string sys_notice_list(sys_notice_id id, const std::vector<const char *> &words) {
    // The one empty argument checks that the sentence takes one, and it leaves an empty last field
    // that each word is appended to after a kWord.
    std::string out = sys_notice(id, {""});
    if (out.empty()) return out;
    int count = 0;
    for (const char *word : words) {
        if (word == nullptr || *word == '\0') continue;
        // Empty and null words are not counted; the first one past SYS_NOTICE_MAX_WORDS breaks
        // out, matching argText's limit.
        if (count++ == SYS_NOTICE_MAX_WORDS) break;
        out += kWord;
        out += plainText(word, SYS_NOTICE_MAX_ARG_BYTES);
    }
    return out;
}

std::string sys_notice_text(const char *param, const char *(*translate)(const char *)) {
    if (param == nullptr) return {};
    if (param[0] != kSentence) return lookUp(param, translate);
    // strnlen reads one byte past the limit, which is enough to tell an oversized notice apart.
    const std::string_view whole(param, strnlen(param, SYS_NOTICE_MAX_BYTES + 1));
    std::string out;
    bool fine = whole.size() <= SYS_NOTICE_MAX_BYTES;
    if (fine) {
        // Dropping the leading kSentence keeps sentences[0] from being an empty part.
        const std::vector<std::string_view> sentences = split(whole.substr(1), kSentence);
        fine = static_cast<int>(sentences.size()) <= SYS_NOTICE_MAX_SENTENCES;
        for (std::size_t i = 0; fine && i < sentences.size(); ++i) {
            if (i > 0) out += ' ';
            fine = sentenceText(sentences[i], translate, &out);
        }
    }
    if (fine) return out;
    // Not of the composed form after all: shown as it stands, in its room.
    return plainText(whole.substr(1), SYS_NOTICE_MAX_BYTES);
}
