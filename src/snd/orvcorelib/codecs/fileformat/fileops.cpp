/*
 * Builds the standard file table over stdio with 64-bit offsets. Also holds the small helpers the
 * readers share, which reach the file through the table they are given.
 */
#include "codecs/fileformat/fileops.h"

#include "orvsys/ufopen.h"

#include <sys/types.h>

namespace {

int stdSeek(FILE *handle, s64 offset, int whence) {
    // Any failure becomes -1, the negative result the table promises.
    return fseeko(handle, static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

s64 stdTell(FILE *handle) {
    return static_cast<s64>(ftello(handle));
}

size_t stdRead(void *buffer, size_t itemSize, size_t count, FILE *handle) {
    return std::fread(buffer, itemSize, count, handle);
}

size_t stdWrite(const void *buffer, size_t itemSize, size_t count, FILE *handle) {
    return std::fwrite(buffer, itemSize, count, handle);
}

int stdClose(FILE *handle) {
    return std::fclose(handle);
}

} // namespace

// constinit makes the table constant-initialized, so it is ready before any dynamic initialization
// uses it.
constinit const file_callback standardFileCallback = {ufopen, stdRead, stdWrite, stdSeek, stdTell, stdClose};

u32 read_callback(const file_callback &ops, FILE *handle, char *buffer, u32 length) {
    return static_cast<u32>(ops.read(buffer, 1, length, handle));
}

int seek_callback(const file_callback &ops, FILE *handle, u64 position) {
    // Positions beyond the signed range fail rather than turning negative.
    if (position > static_cast<u64>(INT64_MAX)) return -1;
    return ops.seek(handle, static_cast<s64>(position), SEEK_SET);
}

int skip_id3tagv2(const file_callback &ops, FILE *handle) {
    ID3v2Tag tag{};
    static_assert(sizeof tag == 10);
    const size_t got = ops.read(&tag, 1, sizeof tag, handle);
    int tagLength = 0;
    if (got == sizeof tag && tag.id[0] == 'I' && tag.id[1] == 'D' && tag.id[2] == '3') {
        // Seven bits per byte: size bytes 00 00 02 01 give 2 << 7 | 1 = 257, plus the 10-byte
        // header, 267.
        for (u8 byte : tag.size) tagLength = (tagLength << 7) | (byte & 0x7F);
        tagLength += static_cast<int>(sizeof tag);
    }
    // The seek is absolute, so the tag is taken to begin at offset 0. Its result is not checked.
    ops.seek(handle, tagLength, SEEK_SET);
    return tagLength;
}

namespace orv {

s64 fileLength(const file_callback &ops, FILE *handle) {
    const s64 here = ops.tell(handle);
    if (here < 0 || ops.seek(handle, 0, SEEK_END) != 0) return -1;
    const s64 length = ops.tell(handle);
    if (ops.seek(handle, here, SEEK_SET) != 0) return -1;
    return length;
}

bool readExactly(const file_callback &ops, FILE *handle, void *buffer, size_t count) {
    return ops.read(buffer, 1, count, handle) == count;
}

bool skipForward(const file_callback &ops, FILE *handle, s64 count) {
    constexpr s64 kReadThrough = 4096;
    if (count > kReadThrough) return ops.seek(handle, count, SEEK_CUR) == 0;
    char scratch[kReadThrough];
    // A count of zero or less succeeds at once. A short read succeeds unless the stream's error
    // flag is set: skipping 100 bytes with 40 left returns true.
    return count <= 0 || readExactly(ops, handle, scratch, static_cast<size_t>(count)) ||
           std::ferror(handle) == 0;
}

} // namespace orv
