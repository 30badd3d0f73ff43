// A song file as TagLib reads it when the walk marked frames of its ID3 tag (cnt_walk.h): the
// file read through, with each marked byte shown as the mark says. Read-only: TagLib never writes
// a drive's file.
#pragma once

#include "db/cnt/cnt_walk.h"

#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>

class CntMarkedStream final : public TagLib::IOStream {
  public:
    // Needs: the path naming the opened file (CntSongFile::path()).
    CntMarkedStream(const char *path, CntWalkMarks marks);

    TagLib::FileName name() const override { return file_.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector &) override {}
    void insert(const TagLib::ByteVector &, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_.isOpen(); }
    void seek(long offset, Position p) override { file_.seek(offset, p); }
    void clear() override { file_.clear(); }
    long tell() const override { return file_.tell(); }
    long length() override { return file_.length(); }
    void truncate(long) override {}

  private:
    TagLib::FileStream file_;
    CntWalkMarks marks_; // by offset
};
