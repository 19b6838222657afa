#pragma once
// Reads a DPP XML sidecar back into a DPP record. Lenient: elements are
// looked up by exact, unprefixed name, unknown texts take fixed fallback
// codes, and a missing or malformed file reads as an empty document. Coded
// values are read without the white space around them.
#include <QDomDocument>
#include <QString>
#include <string>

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
  // The same with the path as the file system's own bytes, so that a name
  // that is no UTF-8 is opened as it is.
  DppXmlReader(const std::string& path, int32_t timebase, int32_t dropFrame);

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

  // Numbers the last parse read that their items cannot hold, which the
  // record keeps as read: a shim version part outside 0 to 255, a copyright
  // year or part total outside 0 to 65535, an AFD code outside 0 to 15, a
  // time code given as a plain number below 0 or of more than eight digits,
  // and a drop-frame time code that names no frame (10:01:00;00 at 30:
  // drop-frame counting skips it). Written, they would reach the file as
  // other values.
  int32_t unfitValues() const { return unfitValues_; }

  // Whether the last parse found a line-up start or an ident clock start
  // with a text. Without one the record holds 0 there, which is no position
  // the document gave.
  bool givesLineUpStart() const { return givesLineUpStart_; }
  bool givesIdentClockStart() const { return givesIdentClockStart_; }
  // The same for the total programme duration, and whether the completion
  // date read as a date: without one the record holds 0 there, and 0-0-0 is
  // no day at all.
  bool givesTotalProgrammeDuration() const { return givesTotalProgrammeDuration_; }
  bool givesCompletionDate() const { return givesCompletionDate_; }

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

  // Reads the regular file at the path (the file system's bytes) into the
  // document.
  void open(const std::string& path);
  // Replaces the document by the text, or empties it when the text is out
  // of bounds or not well formed.
  void load(const QByteArray& text);
  // The integer of a text, counted as unfit when it lies outside low..high.
  int32_t bounded(const QString& text, int64_t low, int64_t high);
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
  // Counted by the const time code readers too.
  mutable int32_t unfitValues_ = 0;
  bool givesLineUpStart_ = false, givesIdentClockStart_ = false;
  bool givesTotalProgrammeDuration_ = false, givesCompletionDate_ = false;
  int64_t startFrames_ = 0;
};

}  // namespace vorlan::dpp
