#include "vorlan/dpp/dpp_xml_creator.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDate>
#include <QFile>
#include <QTextStream>

#include "dpp_vocabulary.h"
#include "md5_file.h"
#include "vorlan/tools/timecode.h"

namespace vorlan::dpp {
namespace {

template <std::size_t N>
QString qtext(const DppText<N>& field) {
  const std::u16string_view units = field.view();
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}

QString utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString boolean(int32_t value) { return value != 0 ? QStringLiteral("true") : QStringLiteral("false"); }

QString number(int32_t value) { return QString::number(value); }

// The text without the characters that an XML 1.0 document cannot hold, not
// even as references (control characters other than tab, line feed and
// carriage return, U+FFFE and U+FFFF): written, they would leave a file no
// XML reader takes.
QString xmlCharacters(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF) continue;
    kept.append(c);
  }
  return kept;
}

}  // namespace

DppXmlCreator::DppXmlCreator(const DppMetadata& metadata, const DppTechnicalInfo& technical,
                             const QString& outputPath, QObject* parent)
    : QObject(parent), metadata_(metadata), technical_(technical) {
  if (!outputPath.isNull()) outputPath_ = QFile::encodeName(outputPath).toStdString();
}

DppXmlCreator::DppXmlCreator(const DppMetadata& metadata, const DppTechnicalInfo& technical,
                             const std::string& outputPath, QObject* parent)
    : QObject(parent), metadata_(metadata), technical_(technical), outputPath_(outputPath) {}

void DppXmlCreator::run() {
  const QDomProcessingInstruction declaration = document_.createProcessingInstruction(
      QStringLiteral("xml"), QStringLiteral("version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\""));
  document_.insertBefore(declaration, document_.firstChild());
  QDomElement programme = document_.createElement(QStringLiteral("Programme"));
  programme.setAttribute(QStringLiteral("xmlns"), QString::fromLatin1(kDppNamespace));
  writeEditorial(programme);
  writeTechnical(programme);
  document_.appendChild(programme);
  succeeded_ = outputPath_.has_value() && writeFile() && checksumRead_;
  emit finished();
}

bool DppXmlCreator::writeFile() const {
  const int fd = ::open(outputPath_->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  QFile file;
  if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  QTextStream stream(&file);
  stream.setEncoding(QStringConverter::Utf8);
  document_.save(stream, 1);
  stream.flush();
  const bool written = stream.status() == QTextStream::Ok && file.error() == QFileDevice::NoError && file.flush();
  // A failing close can still lose what was written.
  file.close();
  return written && file.error() == QFileDevice::NoError;
}

QDomElement DppXmlCreator::appendTextElement(QDomElement& parent, const QString& name, const QString& text) {
  QDomElement element = document_.createElement(name);
  element.appendChild(document_.createTextNode(xmlCharacters(text)));
  parent.appendChild(element);
  return element;
}

QDomElement DppXmlCreator::appendSection(QDomElement& parent, const QString& name) {
  QDomElement element = document_.createElement(name);
  parent.appendChild(element);
  return element;
}

QString DppXmlCreator::timecode(int32_t frames) const {
  return utf8(tools::timecodeToString(tools::framesToTimecode(frames, false, technical_.timebase)));
}

void DppXmlCreator::writeEditorial(QDomElement& parent) {
  QDomElement editorial = appendSection(parent, QStringLiteral("Editorial"));
  appendTextElement(editorial, QStringLiteral("SeriesTitle"), qtext(metadata_.seriesTitle));
  appendTextElement(editorial, QStringLiteral("ProgrammeTitle"), qtext(metadata_.programmeTitle));
  appendTextElement(editorial, QStringLiteral("EpisodeTitleNumber"), qtext(metadata_.episodeTitleNumber));
  appendTextElement(editorial, QStringLiteral("ProductionNumber"), qtext(metadata_.productionNumber));
  appendTextElement(editorial, QStringLiteral("Synopsis"), qtext(metadata_.synopsis));
  appendTextElement(editorial, QStringLiteral("Originator"), qtext(metadata_.originator));
  appendTextElement(editorial, QStringLiteral("CopyrightYear"), number(metadata_.copyrightYear));
  if (!metadata_.otherIdentifier.empty()) {
    appendTextElement(editorial, QStringLiteral("OtherIdentifier"), qtext(metadata_.otherIdentifier));
    if (!metadata_.otherIdentifierType.empty())
      appendTextElement(editorial, QStringLiteral("OtherIdentifierType"), qtext(metadata_.otherIdentifierType));
  }
  if (!metadata_.genre.empty()) appendTextElement(editorial, QStringLiteral("Genre"), qtext(metadata_.genre));
  if (!metadata_.distributor.empty())
    appendTextElement(editorial, QStringLiteral("Distributor"), qtext(metadata_.distributor));
}

void DppXmlCreator::writeTechnical(QDomElement& parent) {
  QDomElement technical = appendSection(parent, QStringLiteral("Technical"));
  appendTextElement(technical, QStringLiteral("ShimName"), qtext(metadata_.shimName));
  appendTextElement(technical, QStringLiteral("ShimVersion"),
                    number(metadata_.shimVersionMajor) + QLatin1Char('.') + number(metadata_.shimVersionMinor));
  writeVideo(technical);
  writeAudio(technical);
  writeTimecodes(technical);
  QDomElement access = appendSection(technical, QStringLiteral("AccessServices"));
  writeAudioDescription(access);
  appendTextElement(access, QStringLiteral("ClosedCaptionsPresent"), QStringLiteral("false"));
  writeOpenCaptions(access);
  writeSigning(access);
  writeAdditional(technical);
  writeContactInformation(technical);
}

void DppXmlCreator::writeVideo(QDomElement& parent) {
  QDomElement video = appendSection(parent, QStringLiteral("Video"));
  appendTextElement(video, QStringLiteral("VideoBitRate"), QStringLiteral("100"))
      .setAttribute(QStringLiteral("unit"), QStringLiteral("Mbps"));
  appendTextElement(video, QStringLiteral("VideoCodec"), utf8(technical_.videoCodec));
  appendTextElement(video, QStringLiteral("VideoCodecParameters"), QStringLiteral("High 4:2:2 Intra@L4.1"));
  appendTextElement(video, QStringLiteral("PictureFormat"), utf8(technical_.pictureFormat));
  appendTextElement(video, QStringLiteral("AFD"), number(metadata_.afd));
  appendTextElement(video, QStringLiteral("PictureRatio"), textOfCode(kPictureRatios, metadata_.pictureRatio, ""));
  writeThreeD(video);
  // -1 is a file's answer when it holds no product placement item: no
  // claim that the programme has any.
  appendTextElement(video, QStringLiteral("ProductPlacement"),
                    boolean(metadata_.productPlacement == -1 ? 0 : metadata_.productPlacement));
  writePse(video);
  if (!metadata_.videoComments.empty())
    appendTextElement(video, QStringLiteral("VideoComments"), qtext(metadata_.videoComments));
}

void DppXmlCreator::writeThreeD(QDomElement& video) {
  appendTextElement(video, QStringLiteral("ThreeD"), boolean(metadata_.threeD));
  if (metadata_.threeDType >= 0 && metadata_.threeDType <= 3)
    appendTextElement(video, QStringLiteral("ThreeDType"), textOfCode(kThreeDTypes, metadata_.threeDType, ""));
}

void DppXmlCreator::writePse(QDomElement& video) {
  appendTextElement(video, QStringLiteral("PSEPass"), textOfCode(kPsePasses, metadata_.fpaPass, "Invalid"));
  if (metadata_.fpaPass == 2) return;
  appendTextElement(video, QStringLiteral("Manufacturer"), qtext(metadata_.fpaManufacturer));
  appendTextElement(video, QStringLiteral("Version"), qtext(metadata_.fpaVersion));
}

void DppXmlCreator::writeAudio(QDomElement& parent) {
  QDomElement audio = appendSection(parent, QStringLiteral("Audio"));
  QString frequency = utf8(technical_.audioSamplingFrequency);
  frequency.remove(QStringLiteral("Khz"), Qt::CaseSensitive);
  appendTextElement(audio, QStringLiteral("AudioSamplingFrequency"), frequency)
      .setAttribute(QStringLiteral("unit"), QStringLiteral("kHz"));
  appendTextElement(audio, QStringLiteral("AudioBitDepth"), number(technical_.audioBitDepth));
  appendTextElement(audio, QStringLiteral("AudioCodecParameters"), utf8(technical_.audioCodecParameters));
  appendTextElement(audio, QStringLiteral("RDD6DolbyVANC"), QStringLiteral("No"));
  appendTextElement(audio, QStringLiteral("AudioTrackLayout"),
                    audioTrackLayoutText(metadata_.audioTrackLayout, metadata_.audioDescriptionPresent != 0));
  appendTextElement(audio, QStringLiteral("PrimaryAudioLanguage"), qtext(metadata_.primaryAudioLanguage));
  appendTextElement(audio, QStringLiteral("SecondaryLanguage"), qtext(metadata_.secondaryAudioLanguage));
  appendTextElement(audio, QStringLiteral("TertiaryLanguage"), qtext(metadata_.tertiaryAudioLanguage));
  appendTextElement(audio, QStringLiteral("AudioLoudnessStandard"),
                    metadata_.audioLoudnessStandard != 0 ? QStringLiteral("EBU 128") : QStringLiteral("None"));
  if (!metadata_.audioComments.empty())
    appendTextElement(audio, QStringLiteral("AudioComments"), qtext(metadata_.audioComments));
}

void DppXmlCreator::writeTimecodes(QDomElement& parent) {
  QDomElement timecodes = appendSection(parent, QStringLiteral("Timecodes"));
  appendTextElement(timecodes, QStringLiteral("LineUpStart"), timecode(metadata_.lineUpStart));
  appendTextElement(timecodes, QStringLiteral("IdentClockStart"), timecode(metadata_.identClockStart));
  writeParts(timecodes);
  appendTextElement(timecodes, QStringLiteral("TotalNumberOfParts"), number(metadata_.partCount));
  appendTextElement(timecodes, QStringLiteral("TotalProgrammeDuration"), utf8(technical_.totalProgrammeDuration));
}

void DppXmlCreator::writeParts(QDomElement& timecodes) {
  QDomElement parts = appendSection(timecodes, QStringLiteral("Parts"));
  const int32_t count = metadata_.partCount < kDppPartCapacity ? metadata_.partCount : kDppPartCapacity;
  for (int32_t i = 0; i < count; ++i) {
    QDomElement part = appendSection(parts, QStringLiteral("Part"));
    appendTextElement(part, QStringLiteral("PartNumber"), number(i + 1));
    appendTextElement(part, QStringLiteral("PartTotal"), number(metadata_.partCount));
    appendTextElement(part, QStringLiteral("PartSOM"), timecode(metadata_.parts[i].start));
    appendTextElement(part, QStringLiteral("PartDuration"), timecode(metadata_.parts[i].duration));
  }
}

void DppXmlCreator::writeAudioDescription(QDomElement& access) {
  appendTextElement(access, QStringLiteral("AudioDescriptionPresent"), boolean(metadata_.audioDescriptionPresent));
  if (metadata_.audioDescriptionPresent == 0) return;
  appendTextElement(access, QStringLiteral("AudioDescriptionType"),
                    metadata_.audioDescriptionType == 0 ? QStringLiteral("Control Data Narration")
                                                        : QStringLiteral("AD mix"));
}

void DppXmlCreator::writeOpenCaptions(QDomElement& access) {
  appendTextElement(access, QStringLiteral("OpenCaptionsPresent"), boolean(metadata_.openCaptionsPresent));
  if (metadata_.openCaptionsPresent == 0) return;
  const int32_t type = metadata_.openCaptionsType;
  const QString text = type == 0 ? QStringLiteral("Hard of Hearing")
                       : type == 1 ? QStringLiteral("Translation")
                                   : QStringLiteral("No");
  appendTextElement(access, QStringLiteral("OpenCaptionsType"), text);
  if (type == 0 || type == 1)
    appendTextElement(access, QStringLiteral("OpenCaptionsLanguage"), qtext(metadata_.openCaptionsLanguage));
}

void DppXmlCreator::writeSigning(QDomElement& access) {
  appendTextElement(access, QStringLiteral("SigningPresent"),
                    textOfCode(kSigningPresent, metadata_.signingPresent, "Invalid"));
  if (metadata_.signingPresent == 0 || metadata_.signingPresent == 2)
    appendTextElement(access, QStringLiteral("SigningLanguage"), number(metadata_.signLanguage));
}

void DppXmlCreator::writeAdditional(QDomElement& parent) {
  QDomElement additional = appendSection(parent, QStringLiteral("Additional"));
  const QDate date(metadata_.completionYear, metadata_.completionMonth, metadata_.completionDay);
  appendTextElement(additional, QStringLiteral("CompletionDate"),
                    date.isValid() ? date.toString(QStringLiteral("yyyy-MM-dd")) : QString());
  appendTextElement(additional, QStringLiteral("TextlessElementsExist"),
                    metadata_.textlessElementsExist == 1 ? QStringLiteral("true") : QStringLiteral("false"));
  appendTextElement(additional, QStringLiteral("ProgrammeHasText"), boolean(metadata_.programmeHasText));
  if (metadata_.programmeHasText != 0)
    appendTextElement(additional, QStringLiteral("ProgrammeTextLanguage"), qtext(metadata_.programmeTextLanguage));
  appendTextElement(additional, QStringLiteral("AssociatedMediaFilename"), utf8(technical_.mediaFileName));
  if (!md5_) return;
  appendTextElement(additional, QStringLiteral("MediaChecksumType"), QStringLiteral("MD5"));
  const std::optional<std::string> digest = digest_ ? digest_() : hashsum::md5OfFile(technical_.mediaFilePath);
  checksumRead_ = digest.has_value();
  // An unreadable file keeps the digest of no bytes, as the document always
  // carries one; succeeded() tells the difference.
  appendTextElement(additional, QStringLiteral("MediaChecksumValue"),
                    QString::fromStdString(digest.value_or("d41d8cd98f00b204e9800998ecf8427e")));
}

void DppXmlCreator::writeContactInformation(QDomElement& parent) {
  QDomElement contact = appendSection(parent, QStringLiteral("ContactInformation"));
  appendTextElement(contact, QStringLiteral("ContactEmail"), qtext(metadata_.contactEmail));
  appendTextElement(contact, QStringLiteral("ContactTelephoneNumber"), qtext(metadata_.contactTelephoneNumber));
}

}  // namespace vorlan::dpp
