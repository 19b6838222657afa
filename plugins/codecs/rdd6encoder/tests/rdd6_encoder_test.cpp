// The metadata encoder over samples the test builds: generate and rewrite
// modes, the frame count and text characters of successive output frames,
// refusals, and the round trip decoder -> XML -> info -> encoder -> decoder.
#include <gtest/gtest.h>

#include "rdd6_chain_testing.h"
#include "rdd6_decoder.h"
#include "rdd6_encoder.h"
#include "rdd6_info.h"
#include "trv/property_ids.h"
#include "vorlan/rdd6/anc_packets.h"
#include "vorlan/rdd6/rdd6_sequence.h"
#include "vorlan/rdd6/rdd6_xml.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

using namespace rdd6test;
using vorlan::rdd6::Frame;
using vorlan::rdd6plugin::RDD6Info;
using vorlan::rdd6plugin::TRVRDD6Decoder;
using vorlan::rdd6plugin::TRVRDD6Encoder;

// A frame of two programs (config 0) with the texts "ab" and "".
std::shared_ptr<Frame> textFrame(uint16_t count, bool withSecond = true, size_t padding = 0) {
  auto frame = std::make_shared<Frame>();
  std::vector<Segment> segments{{1, dolbyEComplete(0, {})}};
  if (padding > 0) segments.push_back({0x70, Bytes(padding, 0x11)});
  Bytes data = subFrame(true, count, segments);
  if (withSecond) data = data + subFrame(false, count, {{5, dolbyDigitalComplete(0)}});
  EXPECT_TRUE(vorlan::rdd6::parseFrame(*frame, data.data(), data.size(), nullptr, 0, nullptr));
  frame->descriptionTexts = {"ab", ""};
  return frame;
}

// What one output sample carries, read back by the model.
struct Carried {
  std::vector<uint16_t> lines;
  std::vector<Bytes> payloads;
  Frame frame;
};
Carried carried(const Bytes& anc) {
  Carried c;
  std::vector<vorlan::rdd6::PacketRef> refs;
  vorlan::rdd6::findMetadataPackets(anc.data(), static_cast<int32_t>(anc.size()), refs);
  Bytes joined;
  for (const auto& r : refs) {
    c.lines.push_back(static_cast<uint16_t>(anc[r.offset - 3] << 8 | anc[r.offset - 2]));
    c.payloads.emplace_back(anc.begin() + r.offset, anc.begin() + r.offset + r.length);
    joined = joined + c.payloads.back();
  }
  EXPECT_TRUE(vorlan::rdd6::parseFrame(c.frame, joined.data(), joined.size(), nullptr, 0, nullptr));
  return c;
}
uint8_t firstChar(const Frame& f) { return (*vorlan::rdd6::descriptionCharacters(f))[0]; }

struct Chain {
  TRVRDD6Encoder* encoder = new TRVRDD6Encoder;
  TRVRDD6Decoder* decoder = nullptr;  // between the two when asked for
  Recorder* next = new Recorder;
  explicit Chain(bool decoding = false) {
    if (decoding) {
      decoder = new TRVRDD6Decoder;
      encoder->append(decoder);
    }
    encoder->append(next);
  }
  ~Chain() {
    encoder->release();
    if (decoder != nullptr) decoder->release();
    next->release();
  }
  TRVStatus run(const Bytes* anc, int32_t frame = 0, bool video = false) {
    TRVSample* s = makeSample(anc, frame, video);
    const TRVStatus status = encoder->process(s);
    s->release();
    return status;
  }
};

TEST(Rdd6Encoder, WithoutAnInfoObjectSamplesPassUnchanged) {
  Chain chain;
  EXPECT_STREQ(chain.encoder->getName(), "marloway rdd6 encoder filter");
  chain.next->answer = 44;
  const Bytes anc = ancPacket(0x45, 4, 9, {1, 2, 3});
  EXPECT_EQ(chain.run(&anc), 44u);
  // Taken up only before the first sample.
  auto* info = new RDD6Info(textFrame(0));
  EXPECT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 44u);
  EXPECT_EQ(sendByte(chain.encoder, kPropRdd6Enable, 1), 44u);
  EXPECT_EQ(chain.run(&anc), 44u);
  EXPECT_EQ(chain.next->anc, (std::vector<Bytes>{anc, anc}));
  EXPECT_EQ(chain.encoder->getProperty(nullptr), kStatusWrongPointer);
  TRVProperty any = trv::makeProperty(kPropRdd6Info);
  EXPECT_EQ(chain.encoder->getProperty(&any), 0u);
  info->release();
}

TEST(Rdd6Encoder, RefusesInfoObjectsWithoutAWholeFrame) {
  Chain chain;
  chain.next->answer = 3;
  EXPECT_EQ(chain.encoder->setProperty(nullptr), kStatusWrongPointer);
  EXPECT_EQ(sendPointer(chain.encoder, kPropRdd6Info, nullptr), kStatusWrongData);
  auto* empty = new RDD6Info;
  auto* half = new RDD6Info(textFrame(0, false));
  EXPECT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(empty)), kStatusWrongData);
  EXPECT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(half)), kStatusWrongData);
  EXPECT_TRUE(chain.next->properties.empty());
  EXPECT_EQ(empty->references(), 1);
  empty->release();
  half->release();
}

TEST(Rdd6Encoder, GenerateModeWritesLines9And572AndAdvancesEveryFrame) {
  Chain chain;
  auto frame = textFrame(65534);
  const Frame before = *frame;
  auto* info = new RDD6Info(frame);
  ASSERT_EQ(sendByte(chain.encoder, kPropRdd6Enable, 1), 0u);
  ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
  const Bytes captions = ancPacket(0x61, 1, 9, {9, 9, 9});
  const uint8_t chars[] = {2, 'a', 'b', 3, 2, 'a'};
  const uint16_t counts[] = {65534, 65535, 0, 1, 2, 3};
  for (int32_t f = 0; f < 6; ++f) {
    ASSERT_EQ(chain.run(f % 2 ? &captions : nullptr, 100 + f, true), 0u);
    EXPECT_EQ(chain.next->frameNumbers.back(), 100 + f);
    const Carried c = carried(chain.next->anc.back());
    EXPECT_EQ(c.lines, (std::vector<uint16_t>{9, 572})) << f;
    ASSERT_EQ(c.payloads.size(), 2u);
    EXPECT_EQ(c.payloads[1][c.payloads[1].size() - 2], 0x0A);
    EXPECT_EQ(c.payloads[1].back(), 0x0A);
    ASSERT_TRUE(c.frame.complete());
    EXPECT_EQ(c.frame.first->sync.frameCount, counts[f]) << f;
    EXPECT_EQ(c.frame.second->sync.frameCount, counts[f]) << f;
    EXPECT_EQ(firstChar(c.frame), chars[f]) << f;
    for (const auto* sub : {&*c.frame.first, &*c.frame.second}) {
      for (const auto& s : sub->segments) EXPECT_EQ(s.checksum, s.computedChecksum());
    }
  }
  // The info object's frame is the encoder's to read, never to change.
  EXPECT_EQ(*frame, before);
  info->release();
}

TEST(Rdd6Encoder, GenerateModeWithOnlyAFirstSubFrameEndsItsPacket) {
  Chain chain;
  // An info object of another make that calls itself valid but hands out a
  // frame without a second sub-frame, or none at all.
  struct FirstOnly final : trv::RefCounted<TRVRDD6Info> {
    Frame frame;
    const char* getName() override { return "first only"; }
    TRVStatus getProperty(TRVProperty* r) override {
      r->write<const void*>(kPropertyPayloadOffset, frame.first ? &frame : nullptr);
      return 0;
    }
    TRVStatus setProperty(TRVProperty*) override { return 0; }
    bool isValid() override { return true; }
    TRVStatus saveXml(const wchar_t*) override { return 5; }
  };
  auto* firstOnly = new FirstOnly;
  firstOnly->frame = *textFrame(7, false);
  sendByte(chain.encoder, kPropRdd6Enable, 1);
  ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(firstOnly)), 0u);
  ASSERT_EQ(chain.run(nullptr), 0u);
  const Carried c = carried(chain.next->anc.back());
  EXPECT_EQ(c.lines, std::vector<uint16_t>{9});
  EXPECT_EQ(c.payloads[0].back(), 0x0A);
  EXPECT_TRUE(c.frame.first && !c.frame.second);
  // No frame from the info object: failed from the start, samples pass.
  Chain failing;
  firstOnly->frame = Frame();
  sendByte(failing.encoder, kPropRdd6Enable, 1);
  ASSERT_EQ(sendPointer(failing.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(firstOnly)), 0u);
  const Bytes anc = ancPacket(0x61, 1, 9, {1});
  EXPECT_EQ(failing.run(&anc), 0u);
  EXPECT_EQ(failing.next->anc, std::vector<Bytes>{anc});
  firstOnly->release();
}

TEST(Rdd6Encoder, RefusedFramesGive9AndThenPassThrough) {
  const Frame frame = *textFrame(0);
  Bytes first, second;
  ASSERT_TRUE(frame.first->appendBytes(vorlan::rdd6::kFirstSubFrameSync, first));
  ASSERT_TRUE(frame.second->appendBytes(vorlan::rdd6::kSecondSubFrameSync, second));
  second = second + endSync();
  const Bytes p1 = ancPacket(0x45, 4, 9, Bytes(first.size(), 0xEE));
  const Bytes p2 = ancPacket(0x45, 4, 572, Bytes(second.size(), 0xEE));
  struct Case {
    const char* name;
    bool generate;
    size_t padding;  // a segment that makes the first sub-frame this much longer
    Bytes anc;
  } cases[] = {
      {"rewrite: no metadata packet", false, 0, ancPacket(0x61, 1, 9, {1})},
      {"rewrite: three packets", false, 0, p1 + p2 + p2},
      {"rewrite: the first packet is too short", false, 0, ancPacket(0x45, 4, 9, Bytes(first.size() - 1, 0xEE)) + p2},
      {"rewrite: the second packet is too long", false, 0, p1 + ancPacket(0x45, 4, 572, Bytes(second.size() + 1, 0xEE))},
      {"rewrite: one packet of the wrong length", false, 0, ancPacket(0x45, 4, 9, Bytes(first.size(), 0xEE))},
      {"generate: a sub-frame over 255 bytes", true, 250, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    auto* info = new RDD6Info(textFrame(0, true, c.padding));
    if (c.generate) sendByte(chain.encoder, kPropRdd6Enable, 1);
    ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
    TRVSample* sample = makeSample(&c.anc);
    EXPECT_EQ(chain.encoder->process(sample), kStatusEncodeFailed);
    EXPECT_TRUE(chain.next->samples.empty());
    // Nothing of the refused sample was overwritten.
    EXPECT_EQ(ancOf(sample), c.anc);
    sample->release();
    const Bytes later = p1 + p2;
    EXPECT_EQ(chain.run(&later), 0u);
    EXPECT_EQ(chain.next->anc, std::vector<Bytes>{later});
    info->release();
  }
}

TEST(Rdd6Encoder, RewriteModeOverwritesTheCarriedPackets) {
  const Frame frame = *textFrame(10);
  Bytes first, second;
  ASSERT_TRUE(frame.first->appendBytes(vorlan::rdd6::kFirstSubFrameSync, first));
  ASSERT_TRUE(frame.second->appendBytes(vorlan::rdd6::kSecondSubFrameSync, second));
  const Bytes captions = ancPacket(0x61, 1, 9, {7, 7});
  // Two packets a frame: the sequence moves every frame.
  {
    Chain chain;
    auto* info = new RDD6Info(textFrame(10));
    ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
    const Bytes anc = captions + ancPacket(0x45, 4, 9, Bytes(first.size(), 0)) +
                      ancPacket(0x45, 4, 572, Bytes(second.size() + 2, 0));
    const uint8_t chars[] = {2, 'a', 'b', 3};
    for (int f = 0; f < 4; ++f) {
      ASSERT_EQ(chain.run(&anc), 0u);
      const Bytes& out = chain.next->anc.back();
      ASSERT_EQ(out.size(), anc.size());
      EXPECT_TRUE(std::equal(captions.begin(), captions.end(), out.begin()));
      const Carried c = carried(out);
      ASSERT_TRUE(c.frame.complete());
      EXPECT_EQ(c.frame.first->sync.frameCount, 10 + f);
      EXPECT_EQ(firstChar(c.frame), chars[f]);
    }
    info->release();
  }
  // One packet a frame: first sub-frames on even frames, second on odd
  // ones, and the sequence moves once a pair.
  {
    Chain chain;
    auto* info = new RDD6Info(textFrame(10));
    ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
    const Bytes even = ancPacket(0x45, 4, 9, Bytes(first.size() + 2, 0));
    const Bytes odd = ancPacket(0x45, 4, 572, Bytes(second.size() + 2, 0));
    const uint8_t chars[] = {2, 'a', 'b'};
    for (int f = 0; f < 6; ++f) {
      ASSERT_EQ(chain.run(f % 2 ? &odd : &even), 0u) << f;
      const Carried c = carried(chain.next->anc.back());
      ASSERT_EQ(c.payloads.size(), 1u);
      EXPECT_EQ(c.payloads[0].back(), 0x0A);
      if (f % 2 == 0) {
        ASSERT_TRUE(c.frame.first && !c.frame.second) << f;
        EXPECT_EQ(c.frame.first->sync.frameCount, 10 + f / 2);
        EXPECT_EQ(firstChar(c.frame), chars[f / 2]);
      } else {
        ASSERT_TRUE(c.frame.second && !c.frame.first) << f;
        EXPECT_EQ(c.frame.second->sync.frameCount, 10 + f / 2);
      }
    }
    info->release();
  }
}

// The packets of a source in rewrite mode: the first sub-frame (with or
// without the end sync word after it) or the second one, on its usual line;
// the metadata are another frame's of the layout textFrame has.
enum Half { kFirst, kFirstEnd, kSecondEnd };
Bytes sourcePacket(Half h) {
  if (h == kSecondEnd) return ancPacket(0x45, 4, 572, subFrame(false, 77, {{5, dolbyDigitalComplete(3)}}) + endSync());
  const Bytes first = subFrame(true, 77, {{1, dolbyEComplete(0, {'x', 'y'})}});
  return ancPacket(0x45, 4, 9, h == kFirstEnd ? first + endSync() : first);
}
// The packet the encoder is to leave in its place: the same half of the
// frame as it now stands.
Bytes rewrittenPacket(const Frame& frame, Half h) {
  Bytes bytes;
  if (h == kSecondEnd) {
    EXPECT_TRUE(frame.second->appendBytes(vorlan::rdd6::kSecondSubFrameSync, bytes));
  } else {
    EXPECT_TRUE(frame.first->appendBytes(vorlan::rdd6::kFirstSubFrameSync, bytes));
  }
  return ancPacket(0x45, 4, h == kSecondEnd ? 572 : 9, h == kFirst ? bytes : bytes + endSync());
}
std::vector<std::vector<Half>> repeated(const std::vector<std::vector<Half>>& pattern, size_t times) {
  std::vector<std::vector<Half>> out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

TEST(Rdd6Encoder, RewriteModeFindsEachHalfByItsSyncWord) {
  struct Case {
    const char* name;
    std::vector<std::vector<Half>> samples;  // the packets of each, in buffer order
  } cases[] = {
      {"one packet a frame, starting with a first sub-frame", repeated({{kFirstEnd}, {kSecondEnd}}, 4)},
      {"one packet a frame, starting with a second sub-frame", repeated({{kSecondEnd}, {kFirstEnd}}, 5)},
      {"two packets, line 9 first", repeated({{kFirst, kSecondEnd}}, 4)},
      {"two packets, line 572 first", repeated({{kSecondEnd, kFirst}}, 4)},
  };
  // A failed assertion ends only its own case.
  auto run = [](const Case& c) {
    // encoder -> decoder -> recorder; the decoder gets the texts back.
    Chain chain(true);
    TRVRDD6Decoder* decoder = chain.decoder;
    auto* info = new RDD6Info(textFrame(10));
    ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
    // What the packets carry: the sequence moves once a frame with a first
    // sub-frame; a second sub-frame goes with the first before it (with
    // the sequence's start when it comes before any first one).
    Frame model = *textFrame(10);
    vorlan::rdd6::Sequence sequence(model);
    bool updated = false;
    for (size_t f = 0; f < c.samples.size(); ++f) {
      Bytes in, want;
      bool withFirst = false;
      for (Half h : c.samples[f]) {
        in = in + sourcePacket(h);
        withFirst = withFirst || h != kSecondEnd;
      }
      if (withFirst || !updated) sequence.update(model);
      updated = true;
      for (Half h : c.samples[f]) want = want + rewrittenPacket(model, h);
      if (withFirst) sequence.advance();
      ASSERT_EQ(chain.run(&in, static_cast<int32_t>(f)), 0u) << "sample " << f;
      EXPECT_EQ(chain.next->anc.back(), want) << "sample " << f;
    }
    void* published = nullptr;
    ASSERT_EQ(ask(decoder, kPropRdd6Info, &published), 0u);
    TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
    static_cast<TRVRDD6Info*>(published)->getProperty(&record);
    const auto* back = static_cast<const Frame*>(record.read<void*>(kPropertyPayloadOffset));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->descriptionTexts, (std::vector<std::string>{"ab", ""}));
    info->release();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    run(c);
  }
}

TEST(Rdd6RoundTrip, EmptyDescriptionTextsComeBackFromTheEncoder) {
  // Generate mode into the decoder: a program with an empty text sends 0
  // all along, and the decoder takes that as its text.
  const struct Case {
    std::vector<std::string> texts;
    size_t ready;  // the frame after which the decoder answers 0
  } cases[] = {{{"", ""}, 0}, {{"ab", ""}, 3}, {{"", "xyz"}, 4}, {{"q", "xy"}, 3}};
  // A failed assertion ends only its own case.
  auto run = [](const Case& c) {
    Chain chain(true);
    TRVRDD6Decoder* decoder = chain.decoder;
    auto frame = textFrame(3);
    frame->descriptionTexts = c.texts;
    auto* info = new RDD6Info(frame);
    sendByte(chain.encoder, kPropRdd6Enable, 1);
    ASSERT_EQ(sendPointer(chain.encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(info)), 0u);
    for (size_t f = 0; f <= c.ready + 1; ++f) {
      ASSERT_EQ(chain.run(nullptr, static_cast<int32_t>(f), true), 0u);
      EXPECT_EQ(ask(decoder, kPropRdd6Ready), f < c.ready ? 7u : 0u) << "frame " << f;
    }
    void* published = nullptr;
    ASSERT_EQ(ask(decoder, kPropRdd6Info, &published), 0u);
    auto* object = static_cast<TRVRDD6Info*>(published);
    EXPECT_TRUE(object->isValid());
    TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
    object->getProperty(&record);
    EXPECT_EQ(static_cast<const Frame*>(record.read<void*>(kPropertyPayloadOffset))->descriptionTexts, c.texts);
    info->release();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.texts[0] + "|" + c.texts[1]);
    run(c);
  }
}

TEST(Rdd6RoundTrip, DecoderXmlInfoEncoderDecoderKeepsTheMetadata) {
  vorlan::test::TempDir dir("rdd6-round");
  // A stream of two packets a frame whose first program spells "Main".
  auto* decoder = new TRVRDD6Decoder;
  const std::string text = "\x02Main\x03";
  for (size_t f = 0; f < text.size(); ++f) {
    const Bytes anc = ancPacket(0x45, 4, 9, subFrame(true, static_cast<uint16_t>(500 + f),
                                                     {{1, dolbyEComplete(18, {static_cast<uint8_t>(text[f])})},
                                                      {5, dolbyDigitalComplete(0)}})) +
                      ancPacket(0x45, 4, 572, subFrame(false, static_cast<uint16_t>(500 + f),
                                                       {{3, Bytes(20, 0x42)}}) + endSync());
    TRVSample* s = makeSample(&anc);
    decoder->process(s);
    s->release();
  }
  void* published = nullptr;
  ASSERT_EQ(ask(decoder, kPropRdd6Info, &published), 0u);
  auto* info = static_cast<TRVRDD6Info*>(published);
  const std::wstring path = (dir.path() / "main.xml").wstring();
  ASSERT_EQ(info->saveXml(path.c_str()), 0u);
  auto* loaded = new RDD6Info;
  loaded->load(path.c_str());
  ASSERT_TRUE(loaded->isValid());
  TRVProperty record = trv::makeProperty(kPropRdd6Metadata);
  info->getProperty(&record);
  const Frame original = *static_cast<const Frame*>(record.read<void*>(kPropertyPayloadOffset));
  EXPECT_EQ(original.descriptionTexts, std::vector<std::string>{"Main"});
  loaded->getProperty(&record);
  EXPECT_EQ(*static_cast<const Frame*>(record.read<void*>(kPropertyPayloadOffset)), original);

  // encoder -> decoder -> recorder
  auto* encoder = new TRVRDD6Encoder;
  auto* again = new TRVRDD6Decoder;
  auto* next = new Recorder;
  encoder->append(again);
  encoder->append(next);
  sendByte(encoder, kPropRdd6Enable, 1);
  ASSERT_EQ(sendPointer(encoder, kPropRdd6Info, static_cast<TRVRDD6Info*>(loaded)), 0u);
  for (int f = 0; f < 8; ++f) {
    TRVSample* s = makeSample(nullptr, f, true);
    ASSERT_EQ(encoder->process(s), 0u);
    s->release();
    EXPECT_EQ(carried(next->anc.back()).frame.first->sync.frameCount, original.first->sync.frameCount + f);
  }
  ASSERT_EQ(ask(again, kPropRdd6Info, &published), 0u);
  static_cast<TRVRDD6Info*>(published)->getProperty(&record);
  const Frame back = *static_cast<const Frame*>(record.read<void*>(kPropertyPayloadOffset));
  EXPECT_EQ(back.descriptionTexts, original.descriptionTexts);
  // Segment for segment the same, but for the fields of each output frame.
  ASSERT_TRUE(back.complete());
  ASSERT_EQ(back.first->segments.size(), original.first->segments.size());
  EXPECT_EQ(back.second->segments, original.second->segments);
  EXPECT_EQ(back.first->segments[1].id, 5);
  EXPECT_EQ(back.first->sync.revision, original.first->sync.revision);
  // The decoder keeps the first frame it took in: the one the sequence began with.
  EXPECT_EQ(back.first->sync.frameCount, original.first->sync.frameCount);
  decoder->release();
  encoder->release();
  again->release();
  next->release();
  loaded->release();
}

}  // namespace
