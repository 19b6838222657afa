// The descriptor family: classes are rows of one table (fields in the
// catalogue notation, mutate point, the overrides of reading and mutating).
#include <cstring>
#include <memory>

#include "field_notation.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_descriptor.h"
#include "vorlan/mp4/mp4_file.h"

namespace vorlan::mp4 {

// Builds, reads, adjusts and searches MP4 descriptors from a static table in which a row names a
// class, its fields and the way it is read and mutated. A tag picks the row, and the constructor
// turns the row's parsed fields into properties held in row order. Reading takes the header, then
// the leading fields, then runs Mutate so that the flags just read decide which later fields are
// implicit, and then reads the rest. Fields that hold descriptors create and read children the
// same way, so the tree grows by recursion. Mutate addresses many fields by position, so row order
// matters.
enum class DescMutate { None, ES, IOD, OD, ContentId, TextUnicode, SLConfig };
// DataSized sizes one bytes field from the body length, ContentId and SLConfig have their own
// staged reads, and Base splits the read once at mutatePoint.
enum class DescRead { Base, DataSized, ContentId, SLConfig };

// One row of the table. Descriptors keep a pointer to their row for life, so a row must outlive
// them and stay where it is.
struct DescriptorClass {
  const char* name;
  const char* fields;
  // Number of leading properties read before Mutate runs. It has to cover the flags that Mutate
  // tests. Only DescRead::Base uses it; the other modes have their split written into Read.
  uint32_t mutatePoint;
  DescMutate mutate;
  DescRead read;
  const char* bytesName;  // DataSized: the bytes property sized from the body
  uint32_t fixedPart;     // DataSized: body bytes before it
  // Left empty in the rows and filled from fields when the table is built, so the notation is
  // parsed once and not for each descriptor.
  FieldList parsed;
};

namespace {

// Indexes into the table in Classes(). The order must match the rows exactly: a row inserted in
// one place and not the other would give every later tag the wrong class.
enum : int {
  kOD, kIOD, kES, kDecConfig, kDecSpecific, kSLConfig, kContentId, kSupplContentId, kIPIPtr, kIPMPPtr, kIPMP,
  kQos, kRegistration, kESIDInc, kESIDRef, kExtProfileLevel, kExtension, kContentClass, kKeyword, kRating,
  kLanguage, kShortText, kExpandedText, kCreator, kCreation, kSmpteCamera, kUnknownOCI, kMaxDelay,
  kPrefMaxDelay, kLossProb, kMaxGapLoss, kMaxAUSize, kAvgAUSize, kMaxAURate, kUnknownQos, kClassCount
};

// The table is built on the first call and kept for the rest of the program. Nothing here adds
// rows afterwards, which keeps the pointers from ClassAt valid.
std::vector<DescriptorClass>& Classes() {
  static std::vector<DescriptorClass> classes = [] {
    std::vector<DescriptorClass> c = {
        {"MP4ODescriptor",
         "bits(10) objectDescriptorId; bits(1) URLFlag; bits(5) reserved; pstr URL; desc(15..15) esIds Mn;"
         "desc(64..95) ociDescr; desc(10..10) ipmpDescrPtr; desc(144..254) extDescr",
         2, DescMutate::OD, DescRead::Base, nullptr, 0, {}},
        {"MP4IODescriptor",
         "bits(10) objectDescriptorId; bits(1) URLFlag; bits(1) includeInlineProfileLevelFlag; bits(4) reserved;"
         "pstr URL; u8 ODProfileLevelId; u8 sceneProfileLevelId; u8 audioProfileLevelId; u8 visualProfileLevelId;"
         "u8 graphicsProfileLevelId; desc(14..14) esIds Mn; desc(64..95) ociDescr; desc(10..10) ipmpDescrPtr;"
         "desc(144..254) extDescr",
         2, DescMutate::IOD, DescRead::Base, nullptr, 0, {}},
        {"MP4ESDescriptor",
         "u16 ESID; bits(1) streamDependenceFlag; bits(1) URLFlag; bits(1) OCRstreamFlag; bits(5) streamPriority;"
         "u16 dependsOnESID; pstr URL; u16 OCRESID; desc(4..4) decConfigDescr M1; desc(6..6) slConfigDescr M1;"
         "desc(9..9) ipiPtr O1; desc(7..8) ipIds; desc(10..10) ipmpDescrPtr; desc(67..67) langDescr;"
         "desc(12..12) qosDescr O1; desc(13..13) regDescr O1; desc(144..254) extDescr",
         5, DescMutate::ES, DescRead::Base, nullptr, 0, {}},
        {"MP4DecConfigDescriptor",
         "u8 objectTypeId; bits(6) streamType; bits(1) upStream; bits(1) reserved; bits(24) bufferSizeDB;"
         "u32 maxBitrate; u32 avgBitrate; desc(5..5) decSpecificInfo O1; desc(19..19) profileLevelIndicationIndexDescr",
         0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4DecSpecificDescriptor", "bytes info", 0, DescMutate::None, DescRead::DataSized, "info", 0, {}},
        {"MP4SLConfigDescriptor",
         "u8 predefined; bits(1) useAccessUnitStartFlag; bits(1) useAccessUnitEndFlag;"
         "bits(1) useRandomAccessPointFlag; bits(1) hasRandomAccessUnitsOnlyFlag; bits(1) usePaddingFlag;"
         "bits(1) useTimeStampsFlag; bits(1) useIdleFlag; bits(1) durationFlag; u32 timeStampResolution;"
         "u32 OCRResolution; u8 timeStampLength; u8 OCRLength; u8 AULength; u8 instantBitrateLength;"
         "bits(4) degradationPriortyLength; bits(5) AUSeqNumLength; bits(5) packetSeqNumLength; bits(2) reserved;"
         "u32 timeScale; u16 accessUnitDuration; u16 compositionUnitDuration; bits(64) startDecodingTimeStamp;"
         "bits(64) startCompositionTimeStamp",
         0, DescMutate::SLConfig, DescRead::SLConfig, nullptr, 0, {}},
        {"MP4ContentIdDescriptor",
         "bits(2) compatibility; bits(1) contentTypeFlag; bits(1) contentIdFlag; bits(1) protectedContent;"
         "bits(3) reserved; u8 contentType; u8 contentIdType; bytes contentId",
         0, DescMutate::ContentId, DescRead::ContentId, nullptr, 0, {}},
        {"MP4SupplContentIdDescriptor", "bytes(3) languageCode; pstr title; pstr value", 0, DescMutate::None,
         DescRead::Base, nullptr, 0, {}},
        {"MP4IPIPtrDescriptor", "u16 IPIESId", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4IPMPPtrDescriptor", "u8 IPMPDescriptorId", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4IPMPDescriptor", "u8 IPMPDescriptorId; u16 IPMPSType; bytes IPMPData", 0, DescMutate::None,
         DescRead::DataSized, "IPMPData", 3, {}},
        {"MP4QosDescriptor", "u8 predefined; qos(1..255) qualifiers", 0, DescMutate::None, DescRead::Base, nullptr,
         0, {}},
        {"MP4RegistrationDescriptor", "u32 formatIdentifier; bytes additionalIdentificationInfo", 0,
         DescMutate::None, DescRead::DataSized, "additionalIdentificationInfo", 4, {}},
        {"MP4ESIDIncDescriptor", "u32 id", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4ESIDRefDescriptor", "u16 refIndex", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4ExtProfileLevelDescriptor",
         "u8 profileLevelIndicationIndex; u8 ODProfileLevelIndication; u8 sceneProfileLevelIndication;"
         "u8 audioProfileLevelIndication; u8 visualProfileLevelIndication; u8 graphicsProfileLevelIndication;"
         "u8 MPEGJProfileLevelIndication",
         0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4ExtensionDescriptor", "bytes data", 0, DescMutate::None, DescRead::DataSized, "data", 0, {}},
        {"MP4ContentClassDescriptor", "u32 classificationEntity; u16 classificationTable; bytes contentClassificationData",
         0, DescMutate::None, DescRead::DataSized, "contentClassificationData", 6, {}},
        {"MP4KeywordDescriptor",
         "bytes(3) languageCode; bits(1) isUTF8String; bits(7) reserved; u8 keywordCount;"
         "table keywords(keywordCount){pstr string}",
         2, DescMutate::TextUnicode, DescRead::Base, nullptr, 0, {}},
        {"MP4RatingDescriptor", "u32 ratingEntity; u16 ratingCriteria; bytes ratingInfo", 0, DescMutate::None,
         DescRead::DataSized, "ratingInfo", 6, {}},
        {"MP4LanguageDescriptor", "bytes(3) languageCode", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4ShortTextDescriptor", "bytes(3) languageCode; bits(1) isUTF8String; bits(7) reserved; pstr eventName;"
         "pstr eventText",
         2, DescMutate::TextUnicode, DescRead::Base, nullptr, 0, {}},
        {"MP4ExpandedTextDescriptor",
         "bytes(3) languageCode; bits(1) isUTF8String; bits(7) reserved; u8 itemCount;"
         "table items(itemCount){pstr itemDescription; pstr itemText}; xstr nonItemText",
         2, DescMutate::TextUnicode, DescRead::Base, nullptr, 0, {}},
        {"MP4CreatorDescriptor",
         "u8 creatorCount; creatortable creators(creatorCount){bytes(3) languageCode def=3; bits(1) isUTF8String;"
         "bits(7) reserved; pstr name}",
         0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4CreationDescriptor", "bits(40) contentCreationDate", 0, DescMutate::None, DescRead::Base, nullptr, 0,
         {}},
        {"MP4SmpteCameraDescriptor", "u8 parameterCount; table parameters(parameterCount){u8 id; u32 value}", 0,
         DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4UnknownOCIDescriptor", "bytes data", 0, DescMutate::None, DescRead::DataSized, "data", 0, {}},
        {"MP4MaxDelayQosQualifier", "u32 maxDelay", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4PrefMaxDelayQosQualifier", "u32 prefMaxDelay", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4LossProbQosQualifier", "f32 lossProb", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4MaxGapLossQosQualifier", "u32 maxGapLoss", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4MaxAUSizeQosQualifier", "u32 maxAUSize", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4AvgAUSizeQosQualifier", "u32 avgAUSize", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4MaxAURateQosQualifier", "u32 maxAURate", 0, DescMutate::None, DescRead::Base, nullptr, 0, {}},
        {"MP4UnknownQosQualifier", "bytes data", 0, DescMutate::None, DescRead::DataSized, "data", 0, {}},
    };
    for (DescriptorClass& cls : c) cls.parsed = ParseFieldList(cls.fields);
    return c;
  }();
  return classes;
}

// There is no range check, so the -1 from ClassForTag has to be caught before the call, as
// MP4CreateDescriptor does.
const DescriptorClass* ClassAt(int index) { return &Classes()[static_cast<size_t>(index)]; }

// Maps a descriptor tag to its row, or to -1 when there is none, as for tag 18.
int ClassForTag(uint8_t tag) {
  switch (tag) {
    // The second pair of tags runs in reverse: 1 and 17 give the object descriptor, while 2 and 16
    // give the initial one.
    case 1: case 17: return kOD;
    case 2: case 16: return kIOD;
    case 3: return kES;
    case 4: return kDecConfig;
    case 5: return kDecSpecific;
    case 6: return kSLConfig;
    case 7: return kContentId;
    case 8: return kSupplContentId;
    case 9: return kIPIPtr;
    case 10: return kIPMPPtr;
    case 11: return kIPMP;
    case 12: return kQos;
    case 13: return kRegistration;
    case 14: return kESIDInc;
    case 15: return kESIDRef;
    case 19: return kExtProfileLevel;
    case 64: return kContentClass;
    case 65: return kKeyword;
    case 66: return kRating;
    case 67: return kLanguage;
    case 68: return kShortText;
    case 69: return kExpandedText;
    case 70: case 72: return kCreator;
    case 71: case 73: return kCreation;
    case 74: return kSmpteCamera;
    default: break;
  }
  // Reached only by tags without a case above, so 64 to 74 keep their own classes and 75 to 95
  // share the raw-bytes one.
  if (tag >= 75 && tag <= 95) return kUnknownOCI;
  if (tag >= 144 && tag <= 254) return kExtension;
  return -1;
}

// Qualifier tags are numbered apart from descriptor tags: 3 is a loss probability here but an ES
// descriptor in ClassForTag. Unlisted tags fall back to a raw-bytes class, so there is no failure
// value.
int QosClassForTag(uint8_t tag) {
  switch (tag) {
    case 1: return kMaxDelay;
    case 2: return kPrefMaxDelay;
    case 3: return kLossProb;
    case 4: return kMaxGapLoss;
    case 65: return kMaxAUSize;
    case 66: return kAvgAUSize;
    case 67: return kMaxAURate;
    default: return kUnknownQos;
  }
}

// Gives 0 when the field is missing or not an integer, so a misspelt name looks like a cleared
// flag and raises no error.
uint64_t IntValue(MP4Descriptor& d, const char* name) {
  auto* p = dynamic_cast<MP4IntegerProperty*>(d.FindOwnProperty(name));
  return p ? p->GetValue(0) : 0;
}

void SetIntValue(MP4Descriptor& d, const char* name, uint64_t value) {
  if (auto* p = dynamic_cast<MP4IntegerProperty*>(d.FindOwnProperty(name))) p->SetValue(value, 0);
}

void SetImplicitByName(MP4Descriptor& d, const char* name, bool implicit) {
  if (MP4Property* p = d.FindOwnProperty(name)) p->SetImplicit(implicit);
}

// Both ends are included, and the range is cut at the number of properties. The positions are
// those of the fields in the table row, counted from 0.
void SetImplicitRange(MP4Descriptor& d, uint32_t first, uint32_t last, bool implicit) {
  for (uint32_t i = first; i <= last && i < d.GetNumberOfProperties(); ++i) d.GetProperty(i)->SetImplicit(implicit);
}

// Goes down into table columns, so the strings inside keywords or items are switched too.
// Properties of other kinds pass through unchanged, which lets the caller hand over counters as
// well.
void SetStringUnicode(MP4Property* p, bool unicode) {
  if (auto* s = dynamic_cast<MP4StringProperty*>(p)) s->SetUnicode(unicode);
  if (auto* t = dynamic_cast<MP4TableProperty*>(p))
    for (uint32_t i = 0; i < t->GetNumberOfColumns(); ++i) SetStringUnicode(t->GetColumn(i), unicode);
}

}  // namespace

// Returns null for a tag without a class. The caller owns the result.
MP4Descriptor* MP4CreateDescriptor(uint8_t tag) {
  const int index = ClassForTag(tag);
  return index < 0 ? nullptr : new MP4Descriptor(tag, ClassAt(index));
}

MP4Descriptor* MP4CreateQosQualifier(uint8_t tag) { return new MP4Descriptor(tag, ClassAt(QosClassForTag(tag))); }

MP4Descriptor::MP4Descriptor(uint8_t tag, const DescriptorClass* cls)
    : tag_(tag), readMutatePoint_(cls->mutatePoint), class_(cls) {
  // Receives the properties as they are made from the row. FindCount searches only those added so
  // far, so a counter such as keywordCount has to stand before its table in the notation.
  struct Sink final : PropertySink {
    MP4Descriptor* self;
    void Add(MP4Property* p) override { self->AddProperty(p); }
    MP4Property* FindCount(const char* name) override { return self->FindOwnProperty(name); }
  } sink;
  sink.self = this;
  MakeProperties(cls->parsed, sink);
}

// The descriptor owns its properties, and through descriptor-valued ones the whole subtree below
// it.
MP4Descriptor::~MP4Descriptor() {
  for (MP4Property* p : properties_) delete p;
}

const char* MP4Descriptor::GetClassName() const { return class_->name; }

void MP4Descriptor::AddProperty(MP4Property* property) {
  properties_.Add(property);
  property->SetParentAtom(parentAtom_);
}

// Passes the atom on to the properties, and descriptor-valued ones hand it to their children. The
// list reader depends on it to stop at the end of the atom.
void MP4Descriptor::SetParentAtom(MP4Atom* atom) {
  parentAtom_ = atom;
  for (MP4Property* p : properties_) p->SetParentAtom(atom);
}

// Compares the whole name and looks only at this descriptor's own fields, skipping nameless ones.
// Dotted paths and nested descriptors are the business of FindProperty.
MP4Property* MP4Descriptor::FindOwnProperty(const char* name) const {
  for (MP4Property* p : properties_)
    if (p->GetName() && std::strcmp(p->GetName(), name) == 0) return p;
  return nullptr;
}

void MP4Descriptor::Generate() {
  for (MP4Property* p : properties_) p->Generate();
}

// The tag byte is always consumed, but it is stored only if no tag was set at construction. start_
// is taken after the length, so size_ counts body bytes alone.
void MP4Descriptor::ReadHeader(MP4File& file) {
  const uint8_t tag = file.ReadUInt8();
  if (tag_ == 0) tag_ = tag;
  size_ = file.ReadMpegLength();
  start_ = file.GetPosition();
}

// Reads up to count properties from position first. The header must have been read already, since
// the space left is worked out from size_ and start_.
void MP4Descriptor::ReadProperties(MP4File& file, uint32_t first, uint32_t count) {
  const uint32_t total = properties_.Size();
  if (first >= total) return;
  // Limiting count to what is left before adding keeps a very large count from wrapping the sum.
  const uint32_t last = first + std::min(count, total - first);
  for (uint32_t i = first; i < last; ++i) {
    MP4Property* p = properties_[i];
    // Body bytes not yet consumed. With a size of 20 and 12 bytes read it is 8; the signed type
    // lets an overrun show up as a negative number.
    const int32_t remaining = static_cast<int32_t>(size_ - static_cast<uint32_t>(file.GetPosition() - start_));
    if (p->GetType() == DescriptorProperty) {
      // Must come before SetSizeLimit: a limit of 0 means no limit to the list reader, which would
      // then take descriptors lying after this one.
      if (remaining <= 0) continue;
      static_cast<MP4DescriptorProperty*>(p)->SetSizeLimit(static_cast<uint64_t>(remaining));
      p->Read(file, 0);
    } else {
      // Exactly 0 is let through, since later fields may be implicit and need no bytes.
      if (remaining < 0) throw MP4Error(0, "MP4Descriptor::ReadProperties", "overran descriptor");
      p->Read(file, 0);
    }
  }
}

// The bytes field has no length of its own in the file, so it gets what the body has left after
// the fixed fields. An MP4IPMPDescriptor body of 10 bytes has 3 fixed ones (u8 and u16), leaving 7
// for IPMPData. The size must be set before the properties are read.
void MP4Descriptor::ReadDataSized(MP4File& file, const char* bytesName, uint32_t fixedPart) {
  ReadHeader(file);
  if (auto* bytes = dynamic_cast<MP4BytesProperty*>(FindOwnProperty(bytesName)))
    bytes->SetValueSize(size_ - fixedPart, 0);
  ReadProperties(file);
}

// Each mode starts at the tag byte, since ReadHeader consumes it.
void MP4Descriptor::Read(MP4File& file) {
  switch (class_->read) {
    case DescRead::DataSized:
      ReadDataSized(file, class_->bytesName, class_->fixedPart);
      return;
    case DescRead::ContentId:
      ReadHeader(file);
      ReadProperties(file, 0, 1);
      // The remaining fields are read only for compatibility 0; for other values just these two
      // bits are taken.
      if (IntValue(*this, "compatibility") != 0) return;
      // Properties 1 to 4 complete the flag byte, and Mutate needs them to decide which of
      // contentType, contentIdType and contentId are present.
      ReadProperties(file, 1, 4);
      Mutate();
      if (auto* id = dynamic_cast<MP4BytesProperty*>(FindOwnProperty("contentId")))
        id->SetValueSize(size_ - 2 - (IntValue(*this, "contentTypeFlag") ? 1 : 0), 0);
      ReadProperties(file, 5);
      return;
    case DescRead::SLConfig:
      ReadHeader(file);
      ReadProperties(file, 0, 1);
      // Properties 1 to 18 are in the body only when predefined is 0. Otherwise Mutate marks them
      // implicit and fills in some values itself.
      if (IntValue(*this, "predefined") == 0) ReadProperties(file, 1, 18);
      Mutate();
      // Has to follow Mutate, which sets the bit width of the two start time stamps and decides
      // whether they and the duration fields are present.
      ReadProperties(file, 19);
      return;
    case DescRead::Base:
      break;
  }
  ReadHeader(file);
  // With a mutate point of 0 this reads nothing and the later call reads every field; the Base
  // rows with 0 have nothing to mutate.
  ReadProperties(file, 0, readMutatePoint_);
  Mutate();
  ReadProperties(file, readMutatePoint_);
  // Drops leftover bits from the bit reader so that the next read starts on a whole byte.
  file.FlushReadBits();
}

// Brings the implicit marks, string encodings and bit widths in line with the current flag values.
// It runs in the middle of a read and again before a dump, so it must give the same result when
// repeated.
void MP4Descriptor::Mutate() {
  switch (class_->mutate) {
    case DescMutate::None:
      return;
    case DescMutate::ES:
      SetImplicitByName(*this, "dependsOnESID", IntValue(*this, "streamDependenceFlag") == 0);
      SetImplicitByName(*this, "URL", IntValue(*this, "URLFlag") == 0);
      SetImplicitByName(*this, "OCRESID", IntValue(*this, "OCRstreamFlag") == 0);
      return;
    case DescMutate::IOD: {
      const bool url = IntValue(*this, "URLFlag") != 0;
      SetImplicitByName(*this, "URL", !url);
      // Positions 5 to 12 run from ODProfileLevelId to ipmpDescrPtr. A descriptor that carries a
      // URL has none of them, but extDescr at 13 stays in both forms.
      SetImplicitRange(*this, 5, 12, url);
      return;
    }
    case DescMutate::OD: {
      const bool url = IntValue(*this, "URLFlag") != 0;
      SetImplicitByName(*this, "URL", !url);
      // Positions 4 to 6 are esIds, ociDescr and ipmpDescrPtr, which the URL replaces; extDescr at
      // 7 is left alone.
      SetImplicitRange(*this, 4, 6, url);
      return;
    }
    case DescMutate::ContentId:
      SetImplicitByName(*this, "contentType", IntValue(*this, "contentTypeFlag") == 0);
      SetImplicitByName(*this, "contentIdType", IntValue(*this, "contentIdFlag") == 0);
      SetImplicitByName(*this, "contentId", IntValue(*this, "contentIdFlag") == 0);
      return;
    case DescMutate::TextUnicode: {
      // The flag is inverted: a cleared isUTF8String means the strings are Unicode. It sits at
      // position 1, so the mutate point of 2 puts this ahead of reading any string.
      const bool unicode = IntValue(*this, "isUTF8String") == 0;
      // Starts after languageCode, isUTF8String and reserved. Position 3 is a counter in the
      // keyword and expanded text rows, and SetStringUnicode ignores it.
      for (uint32_t i = 3; i < properties_.Size(); ++i) SetStringUnicode(properties_[i], unicode);
      return;
    }
    case DescMutate::SLConfig: {
      const uint64_t predefined = IntValue(*this, "predefined");
      if (predefined != 0) {
        // Hides everything after predefined first; the steps below may then bring back the
        // durations and time stamps.
        SetImplicitRange(*this, 1, properties_.Size() - 1, true);
        // With these values the two start time stamps become explicit and 32 bits wide, because
        // the flag is 0 and the length is not. Value 2 sets the flag and so hides them.
        if (predefined == 1) {
          SetIntValue(*this, "useTimeStampsFlag", 0);
          SetIntValue(*this, "timeStampResolution", 1000);
          SetIntValue(*this, "timeStampLength", 32);
        } else if (predefined == 2) {
          SetIntValue(*this, "useTimeStampsFlag", 1);
        }
      } else {
        SetImplicitRange(*this, 1, 18, false);
        // Sets both reserved bits, replacing what was read.
        SetIntValue(*this, "reserved", 3);
      }
      const bool duration = IntValue(*this, "durationFlag") != 0;
      // Positions 19 to 21 are timeScale, accessUnitDuration and compositionUnitDuration, present
      // only when durationFlag is set.
      SetImplicitRange(*this, 19, 21, !duration);
      const bool useTimeStamps = IntValue(*this, "useTimeStampsFlag") != 0;
      // timeStampLength is a whole byte and can reach 255, while a time stamp holds 64 bits; 200
      // is cut to 64.
      const uint64_t length = std::min<uint64_t>(IntValue(*this, "timeStampLength"), 64);
      for (uint32_t i = 22; i <= 23 && i < properties_.Size(); ++i) {
        // The unchecked cast relies on positions 22 and 23 being declared as bits fields in the
        // table row. Moving fields in that row means changing these numbers.
        auto* stamp = static_cast<MP4BitfieldProperty*>(properties_[i]);
        stamp->SetNumBits(static_cast<uint8_t>(length));
        // The start values are stored only when time stamps are not in use, and a width of 0
        // leaves nothing to store.
        stamp->SetImplicit(useTimeStamps || length == 0);
      }
      return;
    }
  }
}

void MP4Descriptor::Dump(FILE* file, uint8_t indent, bool dumpImplicits) {
  // Flags may have been changed since the last read, so the implicit marks are refreshed before
  // they decide what is printed.
  Mutate();
  for (MP4Property* p : properties_) p->Dump(file, indent, dumpImplicits, 0);
}

// The first property that accepts the path wins, in row order.
bool MP4Descriptor::FindProperty(const char* path, MP4Property** property, uint32_t* index) {
  for (MP4Property* p : properties_)
    if (p->FindProperty(path, property, index)) return true;
  return false;
}

// Descriptor-valued properties.

MP4DescriptorProperty::MP4DescriptorProperty(const char* name, uint8_t tagsStart, uint8_t tagsEnd, bool mandatory,
                                             bool onlyOne)
    : MP4Property(name),
      tagsStart_(tagsStart),
      tagsEnd_(tagsEnd == 0 ? tagsStart : tagsEnd),
      mandatory_(mandatory),
      onlyOne_(onlyOne) {}

MP4DescriptorProperty::~MP4DescriptorProperty() {
  for (MP4Descriptor* d : descriptors_) delete d;
}

void MP4DescriptorProperty::SetParentAtom(MP4Atom* atom) {
  parentAtom_ = atom;
  for (MP4Descriptor* d : descriptors_)
    if (d) d->SetParentAtom(atom);
}

// When the list shrinks, the surplus descriptors are deleted before Resize drops the pointers to
// them.
void MP4DescriptorProperty::SetCount(uint32_t count) {
  for (uint32_t i = count; i < descriptors_.Size(); ++i) delete descriptors_[i];
  descriptors_.Resize(count);
}

void MP4DescriptorProperty::Generate() {
  // Creates a child only for a field that is both mandatory and single, using the first tag of its
  // range. Its own Generate then fills in further levels. Other lists start empty.
  if (mandatory_ && onlyOne_) AddDescriptor(tagsStart_)->Generate();
}

MP4Descriptor* MP4DescriptorProperty::CreateDescriptor(uint8_t tag) { return MP4CreateDescriptor(tag); }

MP4Descriptor* MP4QosQualifierProperty::CreateDescriptor(uint8_t tag) { return MP4CreateQosQualifier(tag); }

// Appends a new descriptor that this property owns; the returned pointer is only for use. A tag
// without a class throws.
MP4Descriptor* MP4DescriptorProperty::AddDescriptor(uint8_t tag) {
  std::unique_ptr<MP4Descriptor> d(CreateDescriptor(tag));
  if (!d) throw MP4Error(0, "MP4DescriptorProperty::AddDescriptor", "no descriptor for tag %u", tag);
  // The atom is set before any reading, so nested lists know where to stop.
  d->SetParentAtom(parentAtom_);
  // Ownership is released only after the list has the pointer, so an exception from Add does not
  // leak the descriptor.
  descriptors_.Add(d.get());
  return d.release();
}

// Reads descriptors until the limit, the file or the atom ends, or a tag outside the range turns
// up. The limit is checked between descriptors, not inside one.
void MP4DescriptorProperty::Read(MP4File& file, uint32_t) {
  if (implicit_) return;
  const uint64_t start = file.GetPosition();
  for (;;) {
    if (sizeLimit_ != 0 && file.GetPosition() >= start + sizeLimit_) return;
    uint8_t tag = 0;
    try {
      // The tag is only peeked, because the child's ReadHeader must read it again.
      file.PeekBytes(&tag, 1);
    } catch (const MP4Error&) {
      // Failing to peek at the end of the file is a normal end of the list; an error anywhere else
      // is passed on.
      if (file.GetPosition() >= file.GetSize()) return;
      throw;
    }
    // The foreign tag stays unread for the next property. In an ES descriptor, tag 6 ends
    // decConfigDescr (4..4) and is then taken by slConfigDescr, so children are expected in row
    // order.
    if (tag < tagsStart_ || tag > tagsEnd_) return;
    // A list ends with its atom: descriptors are not read from what follows.
    if (parentAtom_ && file.GetPosition() >= parentAtom_->GetEnd()) return;
    file.AddToObjectBudget(1);
    // The child is in the list before it is read, so it is freed with this property even if its
    // Read throws.
    AddDescriptor(tag)->Read(file);
  }
}

void MP4DescriptorProperty::Dump(FILE* file, uint8_t indent, bool dumpImplicits, uint32_t) {
  if (implicit_ && !dumpImplicits) return;
  const bool named = name_ && *name_;
  if (named) MP4Property::Dump(file, indent, dumpImplicits, 0);
  // A nameless list prints no line of its own, and its children stay at the caller's indent.
  for (MP4Descriptor* d : descriptors_)
    if (d) d->Dump(file, static_cast<uint8_t>(named ? indent + 1 : indent), dumpImplicits);
}

bool MP4DescriptorProperty::FindContainedProperty(const char* path, MP4Property** property, uint32_t* index) {
  for (MP4Descriptor* d : descriptors_)
    if (d && d->FindProperty(path, property, index)) return true;
  return false;
}

// Resolves a path whose first part names this list, with an optional index choosing one
// descriptor.
bool MP4DescriptorProperty::FindProperty(const char* path, MP4Property** property, uint32_t* index) {
  if (!path) return false;
  // A nameless list takes up no part of the path, so its children are searched with the path
  // unchanged.
  if (!name_ || !*name_) return FindContainedProperty(path, property, index);
  if (!MP4NameFirstMatches(name_, path)) return false;
  uint32_t which = 0;
  const bool hasIndex = MP4NameFirstIndex(path, &which);
  if (hasIndex && which >= descriptors_.Size()) return false;
  const char* rest = MP4NameAfterFirst(path);
  if (!rest) {
    // A bare name finds the list itself, but an index with nothing after it would mean a
    // descriptor, which is not a property and cannot be returned.
    if (hasIndex) return false;
    if (property) *property = this;
    return true;
  }
  if (hasIndex) return descriptors_[which] && descriptors_[which]->FindProperty(rest, property, index);
  // Without an index, the first descriptor that contains the rest of the path supplies the result.
  return FindContainedProperty(rest, property, index);
}

}  // namespace vorlan::mp4
