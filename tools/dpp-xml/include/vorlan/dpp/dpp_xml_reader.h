#pragma once
// Reads a DPP XML sidecar back into a DPP record. Lenient: elements are
// looked up by exact, unprefixed name, unknown texts take fixed fallback
// codes, and a missing or malformed file reads as an empty document. Coded
// values are read without the white space around them.
#include <QDomDocument>
#include <QString>

#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

class DppXmlReader {
 public:
  // Documents larger or more deeply nested than these read as empty: no
  // sidecar comes near them.
  static constexpr qsizetype kMaxDocumentBytes = qsizetype(1) << 20;
  static constexpr int kMaxDocumentDepth = 64;

  // A null path, or one that names no regular file, leaves the document
  // empty (parse may then be given text).
  DppXmlReader(const QString& path, int32_t timebase, int32_t dropFrame);

  // Replaces the document by text unless it is null, then fills the record
  // afresh from the document.
  void parse(const QByteArray& text = QByteArray());

  const DppMetadata& metadata() const { return metadata_; }

  // The document holds a root element (the file opened and was well formed).
  bool loaded() const { return !document_.documentElement().isNull(); }

  // The document holds an "Editorial" and a "Technical" section.
  bool holdsSections() const;

  // "Part" elements the last parse left out of the table (no number, one
  // outside 1 to 256, or no room left).
  int32_t skippedParts() const { return skippedParts_; }

  // A time code text as a frame count at the reader's timebase: 11
  // characters ("HH:MM:SS:FF", ";" before the frames for drop frame), or a
  // plain HHMMSSFF number read with the reader's drop-frame flag; white
  // space around either is ignored.
  int32_t parseTimecodeText(const QString& text) const;

  // The target's first frame (its start time code as a frame count). The
  // document's time codes wrap at 24 hours: a position (line-up, ident
  // clock, part start) that reads more than half a day below the start lies
  // past midnight and is counted on into the next day. 0, the default,
  // moves nothing.
  void setStartFrames(int64_t frames) { startFrames_ = frames; }

  // A position's time code text as parseTimecodeText reads it, past
  // midnight of the start when it reads far below it.
  int32_t parsePositionText(const QString& text) const;

 private:
  // The frame count of a time code text and whether it counts drop frame.
  int64_t timecodeFrames(const QString& text, bool* dropFrame) const;

  // Replaces the document by the text, or empties it when the text is out
  // of bounds or not well formed.
  void load(const QByteArray& text);
  void readEditorial(const QDomElement& editorial);
  void readTechnical(const QDomElement& technical);
  void readVideo(const QDomElement& video);
  void readThreeD(const QDomElement& video);
  void readPse(const QDomElement& video);
  void readAudio(const QDomElement& audio);
  void readTimecodes(const QDomElement& timecodes);
  void readPart(const QDomElement& part);
  void readAccessServices(const QDomElement& access);
  void readOpenCaptions(const QDomElement& access);
  void readSigning(const QDomElement& access);
  void readAdditional(const QDomElement& additional);
  void readContactInformation(const QDomElement& contact);

  QDomDocument document_;
  DppMetadata metadata_;
  int32_t timebase_ = 25;
  int32_t dropFrame_ = 0;
  int32_t skippedParts_ = 0;
  int64_t startFrames_ = 0;
};

}  // namespace vorlan::dpp
