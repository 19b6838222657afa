#pragma once
// Writes the DPP XML sidecar of a media file from its DPP record and the
// technical values beside it.
#include <QDomDocument>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp {

class DppXmlCreator : public QObject {
  Q_OBJECT

 public:
  // A null output path builds the document but writes no file.
  DppXmlCreator(const DppMetadata& metadata, const DppTechnicalInfo& technical, const QString& outputPath,
                QObject* parent = nullptr);
  // The same with the output path as the file system's own bytes, so that a
  // name that is no UTF-8 is written as it is.
  DppXmlCreator(const DppMetadata& metadata, const DppTechnicalInfo& technical, const std::string& outputPath,
                QObject* parent = nullptr);

  // Cleared: no checksum elements, and the media file is not read.
  void setMd5(bool enabled) { md5_ = enabled; }

  // With the checksum on, where the media file's digest comes from instead
  // of the writer reading the file itself (a caller may have read it while
  // doing other work): 32 lower-case hexadecimal digits, or none when the
  // file could not be read.
  void setMediaDigest(std::function<std::optional<std::string>()> digest) { digest_ = std::move(digest); }

  // The serialised document of the last run.
  QByteArray documentText() const { return document_.toByteArray(1); }

  // After run: the output file was written in full and, with the checksum
  // on, the media file was read to its end. The document never tells.
  bool succeeded() const { return succeeded_; }

 public slots:
  // Builds the document, writes the file, emits finished. Once per writer.
  void run();

 signals:
  void finished();

 private:
  QDomElement appendTextElement(QDomElement& parent, const QString& name, const QString& text);
  QDomElement appendSection(QDomElement& parent, const QString& name);
  void writeEditorial(QDomElement& parent);
  void writeTechnical(QDomElement& parent);
  void writeVideo(QDomElement& parent);
  void writeThreeD(QDomElement& video);
  void writePse(QDomElement& video);
  void writeAudio(QDomElement& parent);
  void writeTimecodes(QDomElement& parent);
  void writeParts(QDomElement& timecodes);
  void writeAudioDescription(QDomElement& access);
  void writeOpenCaptions(QDomElement& access);
  void writeSigning(QDomElement& access);
  void writeAdditional(QDomElement& parent);
  void writeContactInformation(QDomElement& parent);
  QString timecode(int32_t frames) const;
  bool writeFile() const;

  QDomDocument document_;
  DppMetadata metadata_;
  DppTechnicalInfo technical_;
  std::optional<std::string> outputPath_;  // none: no file
  bool md5_ = true;
  std::function<std::optional<std::string>()> digest_;
  bool checksumRead_ = true;
  bool succeeded_ = false;
};

}  // namespace vorlan::dpp
