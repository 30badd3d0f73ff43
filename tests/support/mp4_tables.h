// Rewriting one sample table of an MP4 file in place, as a crafted drive would: the table's
// records are replaced, the atoms that hold it grow or shrink with it, and the chunk offsets that
// point past it move along. For files with 32-bit atom sizes whose sample tables lie in
// moov/trak/mdia/minf/stbl (the test builder's and ffmpeg's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvtest::mp4 {

using Bytes = std::vector<unsigned char>;

inline std::uint32_t be32At(const Bytes &b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

inline void putBe32At(Bytes &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

inline constexpr const char *kTableContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};

// The offsets of the atoms from the top level down to the first atom of `type`; empty when there
// is none.
inline std::vector<std::size_t> pathTo(const Bytes &file, const char *type) {
    std::vector<std::size_t> path;
    const auto walk = [&](auto &self, std::size_t start, std::size_t end) -> bool {
        for (std::size_t at = start; at + 8 <= end;) {
            const std::size_t size = be32At(file, at);
            if (size < 8 || at + size > end) return false;
            path.push_back(at);
            if (std::memcmp(&file[at + 4], type, 4) == 0) return true;
            for (const char *c : kTableContainers)
                if (std::memcmp(&file[at + 4], c, 4) == 0 && self(self, at + 8, at + size)) return true;
            path.pop_back();
            at += size;
        }
        return false;
    };
    walk(walk, 0, file.size());
    return path;
}

// The 32-bit values of the records of the first table atom of `type` (after its version,
// flags and entry count), as many as its atom holds.
inline std::vector<std::uint32_t> tableValues(const Bytes &file, const char *type) {
    const std::vector<std::size_t> path = pathTo(file, type);
    std::vector<std::uint32_t> values;
    if (path.empty()) return values;
    const std::size_t atom = path.back();
    for (std::size_t at = atom + 16; at + 4 <= atom + be32At(file, atom); at += 4)
        values.push_back(be32At(file, at));
    return values;
}

// Grows the atoms of path (outermost first) by delta, and moves the chunk offsets that point at
// or past `from` by as much.
inline void grown(Bytes &out, const std::vector<std::size_t> &path, std::int64_t delta, std::size_t from) {
    for (std::size_t parent : path)
        putBe32At(out, parent, static_cast<std::uint32_t>(be32At(out, parent) + delta));
    const std::vector<std::size_t> stco = pathTo(out, "stco");
    if (stco.empty()) return;
    const std::size_t table = stco.back();
    for (std::size_t at = table + 16; at + 4 <= table + be32At(out, table); at += 4)
        if (be32At(out, at) >= from) putBe32At(out, at, static_cast<std::uint32_t>(be32At(out, at) + delta));
}

// The file with the records of its first table atom of `type` replaced by `values` (records of
// `fields` values each; the entry count is set to match).
inline Bytes withTable(const Bytes &file, const char *type, std::size_t fields,
                       const std::vector<std::uint32_t> &values) {
    const std::vector<std::size_t> path = pathTo(file, type);
    if (path.empty()) return file;
    const std::size_t atom = path.back();
    const std::size_t oldSize = be32At(file, atom);
    const std::size_t newSize = 16 + 4 * values.size();
    Bytes out(file.begin(), file.begin() + static_cast<long>(atom + 16));
    out.resize(atom + newSize);
    for (std::size_t i = 0; i < values.size(); ++i) putBe32At(out, atom + 16 + 4 * i, values[i]);
    out.insert(out.end(), file.begin() + static_cast<long>(atom + oldSize), file.end());
    putBe32At(out, atom + 12, static_cast<std::uint32_t>(values.size() / fields));
    grown(out, path, static_cast<std::int64_t>(newSize) - static_cast<std::int64_t>(oldSize), atom + oldSize);
    return out;
}

// The file with bytes (whole atoms) put first inside its first atom of `type` (a container).
inline Bytes withInside(const Bytes &file, const char *type, const Bytes &bytes) {
    const std::vector<std::size_t> path = pathTo(file, type);
    if (path.empty()) return file;
    const std::size_t at = path.back() + 8;
    Bytes out = file;
    out.insert(out.begin() + static_cast<long>(at), bytes.begin(), bytes.end());
    grown(out, path, static_cast<std::int64_t>(bytes.size()), at);
    return out;
}

} // namespace orvtest::mp4
