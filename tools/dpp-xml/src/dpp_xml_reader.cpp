#include "vorlan/dpp/dpp_xml_reader.h"

#include <unistd.h>

#include <cstdint>

#include <QDate>
#include <QFile>
#include <QXmlStreamReader>

#include "dpp_vocabulary.h"
#include "vorlan/dpp/dpp_language_codes.h"
#include "timecode_text.h"
#include "vorlan/common/regular_file.h"

namespace vorlan::dpp {
namespace {

QString childText(const QDomElement& parent, const char* name) {
  return parent.firstChildElement(QString::fromLatin1(name)).text();
}

// The text of a coded value (number, boolean, time code, date, language,
// table text) without the white space that hand editing and pretty printing
// leave around it; free texts keep theirs.
QString childValue(const QDomElement& parent, const char* name) { return childText(parent, name).trimmed(); }

template <std::size_t N>
void store(DppText<N>& field, const QString& text) {
  field.assign(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<std::size_t>(text.size())));
}

template <std::size_t N>
void storeChild(DppText<N>& field, const QDomElement& parent, const char* name) {
  store(field, childText(parent, name));
}

template <std::size_t N>
void storeChildValue(DppText<N>& field, const QDomElement& parent, const char* name) {
  store(field, childValue(parent, name));
}

int32_t integer(const QString& text) {
  bool ok = false;
  const int32_t value = text.toInt(&ok);
  return ok ? value : 0;
}

// A decimal number, whether or not it fits 64 bits.
bool isDecimal(const QString& text) {
  qsizetype i = !text.isEmpty() && (text[0] == QLatin1Char('-') || text[0] == QLatin1Char('+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9')) return false;
  return true;
}

bool boolean(const QString& text) {
  return !(text.isEmpty() || text == QLatin1String("0") || text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
}

// Lower case with the first letter upper-cased: "NOT TESTED" -> "Not tested".
QString capitalised(const QString& text) {
  QString folded = text.toLower();
  if (!folded.isEmpty()) folded[0] = folded[0].toUpper();
  return folded;
}

// "Yes" 0, "No" 1, anything else 2, after case folding.
int32_t yesNoOther(const QString& text) {
  const QString folded = capitalised(text);
  if (folded == QLatin1String("Yes")) return 0;
  if (folded == QLatin1String("No")) return 1;
  return 2;
}

QString noLanguageCode() { return QString::fromStdU16String(languageCode(0)); }

// Whether a text fits the bounds of a sidecar. A sidecar is a few kilobytes
// nested five levels deep; a text far larger or deeper is no sidecar, and
// the document model would spend memory and time on it without limit
// (nesting costs it time that grows with the square of the depth).
bool withinSidecarBounds(const QByteArray& text) {
  if (text.size() > DppXmlReader::kMaxDocumentBytes) return false;
  QXmlStreamReader scan(text);
  int depth = 0;
  while (!scan.atEnd()) {
    const QXmlStreamReader::TokenType token = scan.readNext();
    if (token == QXmlStreamReader::StartElement && ++depth > DppXmlReader::kMaxDocumentDepth) return false;
    if (token == QXmlStreamReader::EndElement) --depth;
  }
  // A text that is not well formed is the document's own parse to refuse.
  return true;
}

}  // namespace

DppXmlReader::DppXmlReader(const QString& path, int32_t timebase, int32_t dropFrame)
    : timebase_(timebase), dropFrame_(dropFrame) {
  if (!path.isNull()) open(QFile::encodeName(path).toStdString());
}

DppXmlReader::DppXmlReader(const std::string& path, int32_t timebase, int32_t dropFrame)
    : timebase_(timebase), dropFrame_(dropFrame) {
  open(path);
}

void DppXmlReader::open(const std::string& path) {
  // Only a regular file: a named pipe would hold the open until a writer
  // came, and a device would be read without end.
  const int fd = openRegularFile(path);
  if (fd < 0) return;
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return;
  }
  // One byte past the bound is enough to know the file is too large.
  load(file.read(kMaxDocumentBytes + 1));
}

void DppXmlReader::load(const QByteArray& text) {
  if (!withinSidecarBounds(text) || !document_.setContent(text)) document_.clear();
}

void DppXmlReader::parse(const QByteArray& text) {
  if (!text.isNull()) load(text);
  metadata_ = DppMetadata{};
  skippedParts_ = 0;
  unfitValues_ = 0;
  givesLineUpStart_ = givesIdentClockStart_ = givesTotalProgrammeDuration_ = givesCompletionDate_ = false;
  const QDomElement editorial = document_.elementsByTagName(QStringLiteral("Editorial")).item(0).toElement();
  if (!editorial.isNull()) readEditorial(editorial);
  const QDomElement technical = document_.elementsByTagName(QStringLiteral("Technical")).item(0).toElement();
  if (!technical.isNull()) readTechnical(technical);
}

bool DppXmlReader::holdsSections() const {
  return !document_.elementsByTagName(QStringLiteral("Editorial")).isEmpty() &&
         !document_.elementsByTagName(QStringLiteral("Technical")).isEmpty();
}

int64_t DppXmlReader::timecodeFrames(const QString& given, bool* dropFrame) const {
  const QString text = given.trimmed();
  // A drop-frame label that drop-frame counting skips names no frame: its
  // count would be that of a frame before it.
  const auto count = [this, dropFrame](const tools::TimecodeText& fields) -> int64_t {
    if (!fields.namesAFrame()) ++unfitValues_;
    *dropFrame = fields.dropFrame != 0;
    return fields.toFrames();
  };
  if (text.size() == 11) return count(tools::timecodeFromString(text.toStdString(), timebase_));
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // Eight digits at most: hours of more would run past any frame count.
  if (ok ? value < 0 || value > 99999999 : isDecimal(text)) ++unfitValues_;
  const QString digits = QString::number(ok && value >= 0 ? value : 0).rightJustified(8, QLatin1Char('0'));
  const qsizetype n = digits.size();
  tools::TimecodeText fields;
  fields.hours = digits.left(n - 6).toInt();
  fields.minutes = digits.mid(n - 6, 2).toInt();
  fields.seconds = digits.mid(n - 4, 2).toInt();
  fields.frames = digits.mid(n - 2, 2).toInt();
  fields.dropFrame = dropFrame_ != 0 ? 1 : 0;
  fields.fps = timebase_;
  return count(fields);
}

int32_t DppXmlReader::bounded(const QString& text, int64_t low, int64_t high) {
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  if (ok ? value < low || value > high : isDecimal(text)) ++unfitValues_;
  return integer(text);
}

int32_t DppXmlReader::parseTimecodeText(const QString& text) const {
  bool dropFrame = false;
  return static_cast<int32_t>(timecodeFrames(text, &dropFrame));
}

int32_t DppXmlReader::parsePositionText(const QString& text) const {
  bool dropFrame = false;
  const int64_t frames = static_cast<int32_t>(timecodeFrames(text, &dropFrame));
  if (frames < 0 || frames >= startFrames_) return static_cast<int32_t>(frames);
  // The day in the frames of this time code's own counting. A position a
  // little before the start (a line-up ahead of the programme) stays where
  // it is; one more than half a day below it is past midnight.
  const int64_t day = tools::timecodeFieldsToFrames(24, 0, 0, 0, timebase_, dropFrame);
  const int64_t next = frames + day;
  if (day <= 0 || startFrames_ - frames <= day / 2 || next > INT32_MAX) return static_cast<int32_t>(frames);
  return static_cast<int32_t>(next);
}

void DppXmlReader::readEditorial(const QDomElement& editorial) {
  storeChild(metadata_.seriesTitle, editorial, "SeriesTitle");
  storeChild(metadata_.programmeTitle, editorial, "ProgrammeTitle");
  storeChild(metadata_.episodeTitleNumber, editorial, "EpisodeTitleNumber");
  storeChild(metadata_.productionNumber, editorial, "ProductionNumber");
  storeChild(metadata_.synopsis, editorial, "Synopsis");
  storeChild(metadata_.originator, editorial, "Originator");
  storeChild(metadata_.otherIdentifier, editorial, "OtherIdentifier");
  storeChild(metadata_.otherIdentifierType, editorial, "OtherIdentifierType");
  storeChild(metadata_.genre, editorial, "Genre");
  storeChild(metadata_.distributor, editorial, "Distributor");
  metadata_.copyrightYear = bounded(childValue(editorial, "CopyrightYear"), 0, 0xFFFF);
}

void DppXmlReader::readTechnical(const QDomElement& technical) {
  storeChild(metadata_.shimName, technical, "ShimName");
  const QString version = childValue(technical, "ShimVersion");
  if (version.contains(QLatin1Char('.'))) {
    const QStringList parts = version.split(QLatin1Char('.'));
    metadata_.shimVersionMajor = bounded(parts.value(0), 0, 0xFF);
    metadata_.shimVersionMinor = bounded(parts.value(1), 0, 0xFF);
  }
  readVideo(technical.firstChildElement(QStringLiteral("Video")));
  readAudio(technical.firstChildElement(QStringLiteral("Audio")));
  readTimecodes(technical.firstChildElement(QStringLiteral("Timecodes")));
  readAccessServices(technical.firstChildElement(QStringLiteral("AccessServices")));
  const QDomElement additional = technical.firstChildElement(QStringLiteral("Additional"));
  if (!additional.isNull()) readAdditional(additional);
  readContactInformation(technical.firstChildElement(QStringLiteral("ContactInformation")));
}

void DppXmlReader::readVideo(const QDomElement& video) {
  if (video.isNull()) return;
  metadata_.afd = bounded(childValue(video, "AFD"), 0, 15);
  metadata_.pictureRatio = codeOfText(kPictureRatios, childValue(video, "PictureRatio"), 0);
  readThreeD(video);
  const QString placement = childValue(video, "ProductPlacement");
  if (!placement.isEmpty()) metadata_.productPlacement = boolean(placement) ? 1 : 0;
  readPse(video);
  storeChild(metadata_.videoComments, video, "VideoComments");
}

void DppXmlReader::readThreeD(const QDomElement& video) {
  metadata_.threeD = boolean(childValue(video, "ThreeD")) ? 1 : 0;
  if (metadata_.threeD != 0)
    metadata_.threeDType = codeOfText(kThreeDTypes, childValue(video, "ThreeDType"), metadata_.threeDType);
  else
    metadata_.threeDType = -1;
}

void DppXmlReader::readPse(const QDomElement& video) {
  const QString pass = childValue(video, "PSEPass");
  if (pass.isEmpty()) return;
  metadata_.fpaPass = yesNoOther(pass);
  if (metadata_.fpaPass == 2) return;
  storeChild(metadata_.fpaManufacturer, video, "Manufacturer");
  storeChild(metadata_.fpaVersion, video, "Version");
}

void DppXmlReader::readAudio(const QDomElement& audio) {
  if (audio.isNull()) return;
  struct LayoutKey {
    const char* substring;
    int32_t code;
  };
  static constexpr LayoutKey kLayouts[] = {{"2a", 3}, {"4b", 28}, {"4c", 29}, {"16d", 50}, {"16f", 52}, {"ad", 49}};
  const QString layout = childValue(audio, "AudioTrackLayout").toLower();
  metadata_.audioTrackLayout = 49;
  for (const LayoutKey& key : kLayouts) {
    if (layout.contains(QLatin1String(key.substring))) {
      metadata_.audioTrackLayout = key.code;
      break;
    }
  }
  storeChildValue(metadata_.primaryAudioLanguage, audio, "PrimaryAudioLanguage");
  store(metadata_.secondaryAudioLanguage, noLanguageCode());
  store(metadata_.tertiaryAudioLanguage, noLanguageCode());
  if (metadata_.audioTrackLayout == 50 || metadata_.audioTrackLayout == 52)
    storeChildValue(metadata_.secondaryAudioLanguage, audio, "SecondaryLanguage");
  if (metadata_.audioTrackLayout == 52) storeChildValue(metadata_.tertiaryAudioLanguage, audio, "TertiaryLanguage");
  const QString loudness = childValue(audio, "AudioLoudnessStandard");
  metadata_.audioLoudnessStandard =
      loudness.contains(QLatin1String("128")) || loudness.toLower().contains(QLatin1String("ebu")) ? 1 : 0;
  storeChild(metadata_.audioComments, audio, "AudioComments");
}

void DppXmlReader::readTimecodes(const QDomElement& timecodes) {
  if (timecodes.isNull()) return;
  const QDomElement parts = timecodes.firstChildElement(QStringLiteral("Parts"));
  if (!parts.isNull()) {
    const QDomNodeList list = parts.elementsByTagName(QStringLiteral("Part"));
    for (int i = 0; i < list.size(); ++i) readPart(list.item(i).toElement());
  }
  const QString lineUp = childValue(timecodes, "LineUpStart"), ident = childValue(timecodes, "IdentClockStart");
  givesLineUpStart_ = !lineUp.isEmpty();
  givesIdentClockStart_ = !ident.isEmpty();
  metadata_.lineUpStart = parsePositionText(lineUp);
  metadata_.identClockStart = parsePositionText(ident);
  // The document carries these two; without them the loader would write
  // zeros over the file's own values.
  const QString duration = childValue(timecodes, "TotalProgrammeDuration");
  givesTotalProgrammeDuration_ = !duration.isEmpty();
  if (givesTotalProgrammeDuration_) metadata_.totalProgrammeDuration = parseTimecodeText(duration);
}

void DppXmlReader::readPart(const QDomElement& part) {
  bool ok = false;
  const int32_t number = childValue(part, "PartNumber").toInt(&ok);
  // A part without a number, or one the table has no entry for, is skipped.
  if (!ok || number < 1 || number > kDppPartCapacity || metadata_.partCount >= kDppPartCapacity) {
    ++skippedParts_;
    return;
  }
  DppPart& entry = metadata_.parts[number - 1];
  entry.partNumber = number;
  entry.start = parsePositionText(childValue(part, "PartSOM"));
  entry.duration = parseTimecodeText(childValue(part, "PartDuration"));
  ++metadata_.partCount;
  if (metadata_.partTotal == 0) metadata_.partTotal = bounded(childValue(part, "PartTotal"), 0, 0xFFFF) & 0xFFFF;
}

void DppXmlReader::readAccessServices(const QDomElement& access) {
  if (access.isNull()) return;
  metadata_.audioDescriptionPresent = boolean(childValue(access, "AudioDescriptionPresent")) ? 1 : 0;
  if (metadata_.audioDescriptionPresent != 0) {
    const QString type = childValue(access, "AudioDescriptionType");
    metadata_.audioDescriptionType = type == QLatin1String("AD mix") || type == QLatin1String("None") ? 1 : 0;
  } else {
    metadata_.audioDescriptionType = 1;
  }
  readOpenCaptions(access);
  readSigning(access);
}

void DppXmlReader::readOpenCaptions(const QDomElement& access) {
  metadata_.openCaptionsPresent = boolean(childValue(access, "OpenCaptionsPresent")) ? 1 : 0;
  if (metadata_.openCaptionsPresent == 0) {
    metadata_.openCaptionsType = 0;
    store(metadata_.openCaptionsLanguage, QString());
    return;
  }
  metadata_.openCaptionsType = childValue(access, "OpenCaptionsType") == QLatin1String("Translation") ? 1 : 0;
  // The writer gives the language for both types; keep it for both.
  storeChildValue(metadata_.openCaptionsLanguage, access, "OpenCaptionsLanguage");
}

void DppXmlReader::readSigning(const QDomElement& access) {
  const QString present = childValue(access, "SigningPresent");
  if (present.isEmpty()) return;
  metadata_.signingPresent = yesNoOther(present);
  if (metadata_.signingPresent == 1) {
    metadata_.signLanguage = -1;
    return;
  }
  // Names as well as the decimal codes the writer writes.
  const QString language = childValue(access, "SigningLanguage");
  if (language == QLatin1String("BSL") || language == QLatin1String("0"))
    metadata_.signLanguage = 0;
  else if (language == QLatin1String("Makaton") || language == QLatin1String("1"))
    metadata_.signLanguage = 1;
  else
    metadata_.signLanguage = -1;
}

void DppXmlReader::readAdditional(const QDomElement& additional) {
  metadata_.textlessElementsExistPresent = 1;
  const QDate date = QDate::fromString(childValue(additional, "CompletionDate"), QStringLiteral("yyyy-MM-dd"));
  givesCompletionDate_ = date.isValid();
  if (givesCompletionDate_) {
    metadata_.completionYear = date.year();
    metadata_.completionMonth = date.month();
    metadata_.completionDay = date.day();
  }
  metadata_.textlessElementsExist = boolean(childValue(additional, "TextlessElementsExist")) ? 1 : 0;
  metadata_.programmeHasText = boolean(childValue(additional, "ProgrammeHasText")) ? 1 : 0;
  if (metadata_.programmeHasText != 0)
    storeChildValue(metadata_.programmeTextLanguage, additional, "ProgrammeTextLanguage");
}

void DppXmlReader::readContactInformation(const QDomElement& contact) {
  storeChild(metadata_.contactEmail, contact, "ContactEmail");
  storeChild(metadata_.contactTelephoneNumber, contact, "ContactTelephoneNumber");
}

}  // namespace vorlan::dpp
