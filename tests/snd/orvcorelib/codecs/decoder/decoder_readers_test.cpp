// The reader table behind the front end: which formats have a reader, which operations each
// one offers, and that a reader is only reached with the codec its format carries.
#include "codecs/decoder/decoder_readers.h"

#include <gtest/gtest.h>

namespace {

// Each of these seven formats has a row whose format matches and whose open, decode and close are
// all set.
TEST(ReaderTable, EveryReaderFormatHasOneRowAndAliasesNone) {
    const fileformat_type readers[] = {FILEFORMAT_TYPE_RAW, FILEFORMAT_TYPE_WAV, FILEFORMAT_TYPE_AIF,
                                       FILEFORMAT_TYPE_FLAC, FILEFORMAT_TYPE_MP3, FILEFORMAT_TYPE_AAC,
                                       FILEFORMAT_TYPE_MP4};
    for (fileformat_type f : readers) {
        // `find` returns the format's row, or nullptr when it has none.
        const orv::readers::ReaderOps *r = orv::readers::find(f);
        ASSERT_NE(r, nullptr) << f;
        EXPECT_EQ(r->format, f);
        EXPECT_TRUE(r->open != nullptr && r->decode != nullptr && r->close != nullptr) << f;
    }
    // The front end folds aliases before it asks; OGG has no reader.
    for (fileformat_type f : {FILEFORMAT_TYPE_PCM, FILEFORMAT_TYPE_M4A, FILEFORMAT_TYPE_AIFF, FILEFORMAT_TYPE_OGG,
                              FILEFORMAT_TYPE_NOTSUPPORTED, FILEFORMAT_TYPE_UNDEFINED})
        EXPECT_EQ(orv::readers::find(f), nullptr) << f;
}

// Optional operations by format: position for WAV, MP3, AAC and MP4; quality for MP3, AAC and MP4;
// seek tables for MP3 and AAC only.
TEST(ReaderTable, OperationsAReaderLacksAreRefused) {
    struct Case {
        fileformat_type format;
        bool position, quality, seektable;
    } const cases[] = {
        {FILEFORMAT_TYPE_RAW, false, false, false}, {FILEFORMAT_TYPE_WAV, true, false, false},
        {FILEFORMAT_TYPE_AIF, false, false, false}, {FILEFORMAT_TYPE_FLAC, false, false, false},
        {FILEFORMAT_TYPE_MP3, true, true, true},    {FILEFORMAT_TYPE_AAC, true, true, true},
        {FILEFORMAT_TYPE_MP4, true, true, false},
    };
    for (const Case &c : cases) {
        const orv::readers::ReaderOps *r = orv::readers::find(c.format);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->position != nullptr, c.position) << c.format;
        EXPECT_EQ(r->setQuality != nullptr, c.quality) << c.format;
        EXPECT_EQ(r->loadSeektable != nullptr, c.seektable) << c.format;
    }
    // A zeroed FLAC decoder shows the dispatchers refusing the missing operations with
    // NOTSUPPORTED.
    decoder_struct d{};
    d.fileFormatType = FILEFORMAT_TYPE_FLAC;
    d.codecType = CODEC_TYPE_FLAC;
    s32 position = 77;
    EXPECT_EQ(orv::readers::getSampleOffset(&d, &position), DECODER_ERROR_NOTSUPPORTED);
    // A refused position query leaves the output untouched, so it stays at 77.
    EXPECT_EQ(position, 77);
    EXPECT_EQ(orv::readers::setQuality(&d, DECODER_QUALITY_FULL), DECODER_ERROR_NOTSUPPORTED);
    EXPECT_EQ(orv::readers::loadSeektableFile(&d, "x.sek"), DECODER_ERROR_NOTSUPPORTED);
}

// A reader's record is only there for its own codec: no operation may reach it with another.
TEST(ReaderTable, ACodecOtherThanTheFormatsReachesNoReader) {
    // Each pair gives a format a codec that is not its own.
    const struct {
        fileformat_type format;
        codec_type codec;
    } cases[] = {{FILEFORMAT_TYPE_MP3, CODEC_TYPE_AAC},
                 {FILEFORMAT_TYPE_AAC, CODEC_TYPE_MP3},
                 {FILEFORMAT_TYPE_MP4, CODEC_TYPE_MP3},
                 {FILEFORMAT_TYPE_FLAC, CODEC_TYPE_PCM},
                 {FILEFORMAT_TYPE_MP3, CODEC_TYPE_UNDEFINED}};
    for (const auto &c : cases) {
        decoder_struct d{};
        d.fileFormatType = c.format;
        d.codecType = c.codec;
        audio16 out[4] = {};
        s32 size = 4;
        // Decode refuses the mismatch and also sets the delivered size to 0.
        EXPECT_EQ(orv::readers::decode(&d, out, &size), DECODER_ERROR_NOTSUPPORTED) << c.format;
        EXPECT_EQ(size, 0);
        s32 position = 0;
        EXPECT_EQ(orv::readers::getSampleOffset(&d, &position), DECODER_ERROR_NOTSUPPORTED);
        EXPECT_EQ(orv::readers::setQuality(&d, DECODER_QUALITY_FULL), DECODER_ERROR_NOTSUPPORTED);
        EXPECT_EQ(orv::readers::loadSeektableFile(&d, "x.sek"), DECODER_ERROR_NOTSUPPORTED);
    }
    decoder_struct none{};
    none.fileFormatType = FILEFORMAT_TYPE_OGG;
    // OGG has no row, so open is refused and close has nothing to call.
    EXPECT_EQ(orv::readers::open(&none, "x.ogg", nullptr), DECODER_ERROR_NOTSUPPORTED);
    orv::readers::close(&none); // no reader: nothing to do
}

} // namespace
