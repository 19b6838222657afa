#pragma once
// Records and helpers shared by the sidecar tests.
#include <QByteArray>
#include <QString>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "vorlan/dpp/dpp_metadata.h"

namespace vorlan::dpp::test {

template <std::size_t N>
void set(DppText<N>& field, const std::string& utf8) {
  const QString text = QString::fromUtf8(utf8.c_str());
  field.assign(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<std::size_t>(text.size())));
}

template <std::size_t N>
std::string get(const DppText<N>& field) {
  const std::u16string_view units = field.view();
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
}

// Every field set to a value the sidecar carries, at timebase 25.
inline DppMetadata fullRecord() {
  DppMetadata m{};
  m.shimVersionMajor = 1;
  m.shimVersionMinor = 1;
  m.audioLoudnessStandard = 1;
  m.audioTrackLayout = 3;
  m.copyrightYear = 2023;
  m.pictureRatio = 16 << 16 | 9;
  m.threeD = 0;
  m.threeDType = -1;
  m.productPlacement = 1;
  m.fpaPass = 0;
  m.partCount = 2;
  m.audioDescriptionPresent = 0;
  m.audioDescriptionType = 1;
  m.openCaptionsPresent = 1;
  m.openCaptionsType = 1;
  m.signingPresent = 2;
  m.signLanguage = 1;
  m.textlessElementsExistPresent = 1;
  m.textlessElementsExist = 1;
  m.programmeHasText = 1;
  m.completionYear = 2023;
  m.completionMonth = 2;
  m.completionDay = 5;
  m.lineUpStart = 899750;        // 09:59:50:00
  m.identClockStart = 899875;    // 09:59:55:00
  m.afd = 10;
  m.parts[0] = {1, 900000, 750};
  m.parts[1] = {2, 901000, 1500};
  m.partTotal = 2;
  set(m.seriesTitle, "Série Ночь");
  set(m.programmeTitle, "Programme & <Title>");
  set(m.episodeTitleNumber, "Episode 3");
  set(m.productionNumber, "PN-0042");
  set(m.synopsis, "A short synopsis.");
  set(m.originator, "Vorlan Studios");
  set(m.otherIdentifier, "OID-7");
  set(m.otherIdentifierType, "House");
  set(m.genre, "Drama");
  set(m.distributor, "Channel 9");
  set(m.shimName, "UK DPP HD");
  set(m.primaryAudioLanguage, "eng");
  set(m.secondaryAudioLanguage, "zxx");
  set(m.tertiaryAudioLanguage, "zxx");
  set(m.fpaManufacturer, "Harding");
  set(m.fpaVersion, "4.1");
  set(m.videoComments, "Clean");
  set(m.audioComments, "Stereo mix");
  set(m.openCaptionsLanguage, "fre");
  set(m.programmeTextLanguage, "eng");
  set(m.contactEmail, "ops@example.org");
  set(m.contactTelephoneNumber, "+44 20 7946 0000");
  return m;
}

inline DppTechnicalInfo fullTechnical() {
  DppTechnicalInfo t;
  t.videoCodec = "AVCIntra";
  t.pictureFormat = "1080i/50";
  t.audioSamplingFrequency = "48Khz";
  t.audioCodecParameters = "PCM";
  t.mediaFileName = "clip.mxf";
  t.mediaFilePath = "/nonexistent/clip.mxf";
  t.totalProgrammeDuration = "00:01:30:00";
  t.timebase = 25;
  t.audioBitDepth = 24;
  return t;
}

inline std::filesystem::path freshTempDir(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("vorlan-dpp-xml-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace vorlan::dpp::test
