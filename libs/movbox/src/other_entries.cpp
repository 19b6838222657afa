#include "vorlan/movbox/entries.h"

namespace vorlan::movbox {

namespace {

void addEntryHeader(MovAtom& box) {
  for (int i = 0; i < 6; ++i) box.add(Kind::U8, 0, "Reserved");
  box.add(Kind::I16, 1, "Data_reference_index");
}

AtomPtr makeTerminator() {
  auto box = std::make_shared<MovAtom>();
  box->add(Kind::I32, 0, "Type");
  return box;
}

AtomPtr makeFrma(uint32_t code) {
  auto box = makeBox(fourCC("frma"));
  box->add(Kind::I32, code, "Data_format");
  return box;
}

AtomPtr makeEsds(const TrakInfo& info) {
  auto box = makeBox(fourCC("esds"));
  box->addVersionFlags(0, 0);
  box->addBytes(info.decoderConfig, info.decoderConfigSize, "ES_descriptor");
  return box;
}

// "chan" by channel descriptions, labels as received; a layout tag alone
// when tag is not 0.
AtomPtr makeChan(uint32_t tag, const uint32_t* labels, uint32_t count) {
  auto box = makeBox(fourCC("chan"));
  box->addVersionFlags(0, 0);
  box->add(Kind::I32, tag, "Tag");
  box->add(Kind::I32, 0, "Bitmap");
  box->add(Kind::I32, count, "number_of_descriptors");
  for (uint32_t i = 0; i < count; ++i) {
    box->add(Kind::I32, labels[i], "label");
    box->add(Kind::I32, 0, "flags");
    box->add(Kind::I32, 0, "coord1");
    box->add(Kind::I32, 0, "coord2");
    box->add(Kind::I32, 0, "coord3");
  }
  return box;
}

constexpr uint32_t kStereoLayoutTag = 0x00650002;

AtomPtr makeLabelChan(const TrakInfo& info) {
  const uint32_t count = info.channelCount > 32 ? 32 : info.channelCount;
  return makeChan(0, info.channelLabels, count);
}

// Packed integers (8), big-endian (2) unless little; signed (4) from 16 bits
// on. 8-bit samples are unsigned, centred on 128, as the chain carries them
// (and as QuickTime's "raw " sound is).
uint32_t pcmFormatFlags(const TrakInfo& info) {
  return 8u | (info.littleEndian != 0 ? 0u : 2u) | (info.bitsPerSample > 8 ? 4u : 0u);
}

}  // namespace

AtomPtr makeSoundEntry(const TrakInfo& info) {
  if (info.format == fourCC("lpcm")) {
    auto box = makeBox(info.format);
    addEntryHeader(*box);
    box->add(Kind::I16, 2, "Version");
    box->add(Kind::I16, 0, "Revision_level");
    box->add(Kind::I32, 0, "Vendor");
    box->add(Kind::I16, 3, "always3");
    box->add(Kind::I16, 16, "always16");
    box->add(Kind::I16, 0xFFFE, "alwaysMinus2");
    box->add(Kind::I16, 0, "always0");
    box->add(Kind::I32, 65536, "always65536");
    box->add(Kind::I32, 72, "sizeOfStructOnly");
    box->addReal(Kind::F64, double(info.sampleRate), "audioSampleRate");
    box->add(Kind::I32, info.channelCount, "numAudioChannels");
    box->add(Kind::I32, 0x7F000000, "always7F000000");
    box->add(Kind::I32, info.bitsPerSample, "constBitsPerChannel");
    box->add(Kind::I32, pcmFormatFlags(info), "formatSpecificFlags");
    box->add(Kind::I32, info.channelCount * info.bitsPerSample / 8, "constBytesPerAudioPacket");
    box->add(Kind::I32, 1, "constLPCMFramesPerAudioPacket");
    auto wave = makeBox(fourCC("wave"));
    wave->addChild(makeFrma(info.format));
    auto enda = makeBox(fourCC("enda"));
    enda->add(Kind::I16, info.littleEndian & 0xFFFF, "Endianness");
    wave->addChild(enda);
    wave->addChild(makeTerminator());
    box->addChild(wave);
    if (info.channelLabelsValid && info.channelCount > 0) box->addChild(makeLabelChan(info));
    return box;
  }
  auto box = makeBox(fourCC("mp4a"));
  addEntryHeader(*box);
  box->add(Kind::I16, info.quickTimeEntry, "Version");
  box->add(Kind::I16, 0, "Revision_level");
  box->add(Kind::I32, 0, "Vendor");
  box->add(Kind::I16, info.channelCount, "channels");
  box->add(Kind::I16, info.bitsPerSample, "Sample_size");
  box->add(Kind::I16, 0xFFFE, "Compression_ID");
  box->add(Kind::I16, 0, "Packet_size");
  box->addReal(Kind::Fix16, double(info.sampleRate), "SampleRate");
  if (info.quickTimeEntry == 0) {
    box->addChild(makeEsds(info));
    return box;
  }
  box->add(Kind::I32, info.samplesPerPacket, "samples_per_packet");
  box->add(Kind::I32, 1, "bytes_per_packet");
  box->add(Kind::I32, 2, "bytes_per_frame");
  box->add(Kind::I32, 2, "bytes_per_sample");
  if (info.channelLabelsValid) {
    // The stereo layout tag only describes two channels; other counts
    // carry their labels.
    box->addChild(info.channelCount == 2 ? makeChan(kStereoLayoutTag, nullptr, 0) : makeLabelChan(info));
  }
  if (info.decoderConfigSize != 0) {
    auto wave = makeBox(fourCC("wave"));
    wave->addChild(makeFrma(fourCC("mp4a")));
    auto mp4a = makeBox(fourCC("mp4a"));
    mp4a->add(Kind::I32, 0, "Feature_value");
    wave->addChild(mp4a);
    wave->addChild(makeEsds(info));
    wave->addChild(makeTerminator());
    box->addChild(wave);
  }
  return box;
}

AtomPtr makeCaptionEntry() {
  auto box = makeBox(fourCC("c708"));
  box->addVersionFlags(0, 0);
  box->add(Kind::I32, 1, "Entries");
  auto cmpl = makeBox(fourCC("cmpl"));
  cmpl->add(Kind::I32, fourCC("d608"), "d608");
  box->addChild(cmpl);
  return box;
}

AtomPtr makeTimecodeEntry(const TrakInfo& info) {
  auto box = makeBox(fourCC("tmcd"));
  addEntryHeader(*box);
  box->add(Kind::U32, 0, "Reserved");
  box->add(Kind::U32, info.dropFrame != 0 ? 1 : 0, "Flags");
  box->add(Kind::U32, info.timecodeTimescale, "Time_scale");
  box->add(Kind::U32, info.timecodeFrameDuration, "Frame_duration");
  const uint32_t fps = info.timecodeFrameDuration == 0
                           ? 0
                           : (info.timecodeTimescale + info.timecodeFrameDuration - 1) / info.timecodeFrameDuration;
  box->add(Kind::U8, fps & 0xFF, "FPS");
  box->add(Kind::U8, 0, "Reserved");
  box->addChild(makeName(info.reelName));
  return box;
}

}  // namespace vorlan::movbox
