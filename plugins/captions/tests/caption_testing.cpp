#include "caption_testing.h"

#include <gtest/gtest.h>

#include <sstream>

#include "trv/exports.h"
#include "trv/glue/captions.h"
#include "trv/glue/sample.h"
#include "trv/property.h"
#include "trv/property_ids.h"
#include "trv/property_payloads.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace captiontest {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

bool TextLogger::holds(const std::string& part) const {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

namespace {

template <typename Object>
TRVStatus sendRecord(Object* object, const TRVProperty& record) {
  TRVProperty copy = record;
  return object->setProperty(&copy);
}

const vorlan::core::DynamicLibrary& plugin(const std::string& name) {
  static std::map<std::string, vorlan::core::DynamicLibrary> libraries;
  auto it = libraries.find(name);
  if (it == libraries.end()) {
    const fs::path path = vt::distDir() / "plugins" / "plugin" / (name + ".so");
    it = libraries.emplace(name, vorlan::core::DynamicLibrary(path.string())).first;
  }
  return it->second;
}

template <typename Out, typename Function>
Out* made(const std::string& library, const char* exportName, const fs::path& path) {
  auto create = plugin(library).function<Function>(exportName);
  Out* out = nullptr;
  if (create == nullptr || create(&out, path.wstring().c_str()) != kStatusOk) return nullptr;
  return out;
}

}  // namespace

TRVStatus sendFileInfo(TRVMisc* object, TRVFileInfo* info) {
  return sendRecord(object, trv::makeProperty(trv::prop::FileInfo{.value = info}));
}
TRVStatus sendFileInfo(TRVFilter* object, TRVFileInfo* info) {
  return sendRecord(object, trv::makeProperty(trv::prop::FileInfo{.value = info}));
}
TRVStatus sendFrameRate(TRVMisc* object, int32_t numerator, int32_t denominator) {
  return sendRecord(object, trv::makeProperty(trv::prop::FrameRate{.numerator = numerator, .denominator = denominator}));
}
TRVStatus sendTimebase(TRVMisc* object, int32_t rate) {
  TRVProperty record = trv::makeProperty(kPropTimebase);
  record.write<int64_t>(4, rate);
  return object->setProperty(&record);
}
TRVStatus sendStartFrame(TRVMisc* object, int32_t startFrames) {
  return sendRecord(object, trv::makeProperty(trv::prop::Timecode{.startFrames = startFrames}));
}
TimecodeAnswer askTimecode(TRVMisc* object) {
  TRVProperty record = trv::makeProperty(kPropTimecode);
  record.write<int32_t>(4, -7);
  record.write<int32_t>(12, -7);
  const TRVStatus status = object->getProperty(&record);
  return {status, record.read<int32_t>(4), record.read<int32_t>(12)};
}

TRVSample* ancSample(int32_t timecode, const Bytes& buffer) {
  TRVDataSample* data = nullptr;
  const uint32_t size = static_cast<uint32_t>(buffer.size()), stride = 1;
  EXPECT_EQ(trv::createDataSample(&data, nullptr, &size, &stride, 1, nullptr, nullptr), kStatusOk);
  if (!buffer.empty()) std::memcpy(data->getBuffer(0), buffer.data(), buffer.size());
  TRVSample* sample = nullptr;
  EXPECT_EQ(trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1000, timecode, timecode), kStatusOk);
  data->release();
  return sample;
}

TRVSample* pairSample(int32_t timecode, uint16_t pair) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(pair >> 8), static_cast<uint8_t>(pair), 0x80, 0x80};
  TRVDataSample* data = nullptr;
  EXPECT_EQ(trv::createCaptionCDPSample(&data, nullptr, bytes, 4, static_cast<uint16_t>(timecode)), kStatusOk);
  TRVSample* sample = nullptr;
  EXPECT_EQ(trv::createSample(&sample, nullptr, nullptr, data, nullptr, 0, 0, 1000, timecode, timecode), kStatusOk);
  data->release();
  return sample;
}

Bytes dataBytes(TRVSample* sample) {
  TRVDataSample* data = sample != nullptr ? sample->getData() : nullptr;
  if (data == nullptr || data->getBuffer(0) == nullptr) return {};
  const auto* b = static_cast<const uint8_t*>(data->getBuffer(0));
  return Bytes(b, b + data->getSize(0));
}

Bytes ccTriplets(TRVSample* sample) {
  const Bytes buffer = dataBytes(sample);
  int32_t offset = 0, size = 0, first = 0, count = 0;
  if (trv::findCaptionAncPacket(buffer.data(), static_cast<int32_t>(buffer.size()), &offset, &size, nullptr) != 1 ||
      !trv::findCdpCcData(buffer.data() + offset, size, &first, &count))
    return {};
  const auto begin = buffer.begin() + offset + first;
  return Bytes(begin, begin + count * trv::kCcTripletSize);
}

uint16_t fieldOnePair(TRVSample* sample) {
  const Bytes triplets = ccTriplets(sample);
  for (size_t k = 0; k + 2 < triplets.size(); k += 3) {
    if ((triplets[k] & 7) == 4) return static_cast<uint16_t>(triplets[k + 1] << 8 | triplets[k + 2]);
  }
  return 0x8080;
}

TRVStatus runWriter(TRVFilter* writer, const std::vector<TRVSample*>& samples, int32_t endStatus) {
  for (TRVSample* sample : samples) {
    const TRVStatus status = writer->process(sample);
    if (status != kStatusOk) return status;
  }
  return writer->endOfStream(1, endStatus);
}

std::vector<TRVSample*> readFrames(TRVReader* reader, int32_t count) {
  std::vector<TRVSample*> samples;
  for (int32_t f = 0; f < count; ++f) {
    TRVSample* sample = nullptr;
    EXPECT_EQ(reader->read(f, &sample, 4), kStatusOk) << f;
    if (sample != nullptr) samples.push_back(sample);
  }
  return samples;
}

void releaseAll(std::vector<TRVSample*>& samples) {
  for (TRVSample* s : samples) s->release();
  samples.clear();
}

TRVReader* sccReader(const fs::path& path) {
  return made<TRVReader, TRVCreateReaderFunction>("trvsccreader", "CreateReader", path);
}
TRVReader* mccReader(const fs::path& path) {
  return made<TRVReader, TRVCreateReaderFunction>("trvmccreader", "CreateReader", path);
}
TRVFilter* sccWriter(const fs::path& path) {
  return made<TRVFilter, TRVCreateWithPathFunction>("trvsccwriter", "CreateWriter", path);
}
TRVFilter* mccWriter(const fs::path& path) {
  return made<TRVFilter, TRVCreateWithPathFunction>("trvmccwriter", "CreateWriter", path);
}

TRVStatus createReaderStatus(const std::string& library, const wchar_t* path, TRVReader** out) {
  auto create = plugin(library).function<TRVCreateReaderFunction>("CreateReader");
  return create != nullptr ? create(out, path) : kStatusNotInitialized;
}

TRVReader* movReader(const fs::path& path) {
  return made<TRVReader, TRVCreateReaderFunction>("trvmovreader", "CreateReader", path);
}
TRVFileInfo* movFileInfo(const fs::path& path) {
  TRVFileInfo* info = made<TRVFileInfo, TRVCreateFileInfoFunction>("trvmovreader", "CreateFileInfo", path);
  if (info != nullptr && !info->open(path.wstring().c_str())) {
    info->release();
    return nullptr;
  }
  return info;
}

namespace {

Bytes hexDumpBytes(const std::string& dump) {
  // Lines "00000000: fc94 20fc ...  text": eight groups of four digits.
  Bytes bytes;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 10 || line[8] != ':') continue;
    const std::string hex = line.substr(10, 40);
    std::string digits;
    for (size_t i = 0; i < hex.size(); ++i) {
      if (hex[i] == ' ' && i + 1 < hex.size() && hex[i + 1] == ' ') break;
      if (hex[i] != ' ') digits.push_back(hex[i]);
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

std::vector<PeerPacket> peerPackets(const fs::path& file) {
  const vt::RunResult run = vt::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_packets", "-show_data",
                                                                 "-select_streams", "0", file.string()});
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  std::vector<PeerPacket> packets;
  std::istringstream in(run.out);
  PeerPacket packet{};
  std::string dump;
  bool inData = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "[PACKET]") {
      packet = {};
      dump.clear();
      inData = false;
    } else if (line.rfind("pts=", 0) == 0) {
      packet.pts = std::stoll(line.substr(4));
    } else if (line == "data=") {
      inData = true;
    } else if (line == "[/PACKET]") {
      packet.bytes = hexDumpBytes(dump);
      packets.push_back(packet);
      inData = false;
    } else if (inData) {
      dump += line + "\n";
    }
  }
  return packets;
}

std::string ffmpegOutput(const fs::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-v", "error", "-i", file.string()};
  all.insert(all.end(), args.begin(), args.end());
  const vt::RunResult run = vt::runProgram("/usr/bin/ffmpeg", all);
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  return run.out;
}

std::vector<Cue> srtCues(const std::string& srt) {
  std::vector<Cue> cues;
  std::istringstream in(srt);
  auto ms = [](const std::string& t) {
    return ((std::stoll(t.substr(0, 2)) * 60 + std::stoll(t.substr(3, 2))) * 60 + std::stoll(t.substr(6, 2))) * 1000 +
           std::stoll(t.substr(9, 3));
  };
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto arrow = line.find(" --> ");
    if (arrow == std::string::npos) continue;
    Cue cue{ms(line.substr(0, 12)), ms(line.substr(arrow + 5, 12)), ""};
    for (std::string text; std::getline(in, text);) {
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty()) break;
      cue.text += (cue.text.empty() ? "" : "\n") + text;
    }
    cues.push_back(cue);
  }
  return cues;
}

std::map<std::string, std::string> mediaInfoText(const fs::path& file) {
  const vt::RunResult run = vt::runProgram("/usr/bin/mediainfo", {"--Output=JSON", file.string()});
  EXPECT_EQ(run.rawStatus, 0) << run.err;
  std::map<std::string, std::string> values;
  // One "key": "value" per line; the text track's lines follow its type.
  std::istringstream in(run.out);
  bool inText = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"@type\": \"Text\"") != std::string::npos) {
      inText = true;
      continue;
    }
    if (!inText) continue;
    if (line.empty() || line[0] != '"') break;
    const auto keyEnd = line.find("\": \"");
    if (keyEnd == std::string::npos) continue;
    const auto valueEnd = line.rfind('"');
    values[line.substr(1, keyEnd - 1)] = line.substr(keyEnd + 4, valueEnd - keyEnd - 4);
  }
  return values;
}

void writeText(const fs::path& path, const std::string& text) { vt::writeFile(path, text); }

}  // namespace captiontest
