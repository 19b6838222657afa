// The atom catalogue: one row per atom class (its type, its fields in the
// catalogue notation, its expected children and how it reads). One class,
// MP4CatalogueAtom, is built from a row; types without a row are unknown
// atoms whose payload stays unparsed.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <unordered_map>

#include "field_notation.h"
#include "stored_column.h"
#include "vorlan/mp4/mp4_atom.h"
#include "vorlan/mp4/mp4_file.h"
#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

enum class AtomRead {
  Default, SkipOnly, Versioned, Hdlr, Url, Urn, CountFixup, Stsz, Stsc, ImplicitCount, Udta, Sound, Keys, Ilst,
  PayloadBytes, Rtp, Hnti, Sdp, Tfhd, Trun, Meta, TableInFile,
};

struct AtomClass {
  const char* type;      // "" for the root
  const char* name;      // the class name, for diagnostics and tests
  AtomRead read;
  const char* fields;
  const char* children;  // "mvhd M1|trak Mn"
  const char* late = "";     // Versioned: fields added after the version (into the table, if tableLate)
  const char* param = "";    // ImplicitCount: count name; PayloadBytes: bytes name
  uint32_t subtract = 0;     // ImplicitCount, PayloadBytes: payload bytes before the counted part
  uint32_t divide = 1;       // ImplicitCount: bytes per entry
  const char* uuid = nullptr;  // the 16-byte extended type of the uuid profile atoms
  FieldList parsedFields{};
  FieldList parsedLate{};
};

namespace {

constexpr const char* kUuidProf = "PROF\x21\xD2\x4F\xCE\xBB\x88\x69\x5C\xFA\xC9\xC7\x40";
constexpr const char* kUuidUsmt = "USMT\x21\xD2\x4F\xCE\xBB\x88\x69\x5C\xFA\xC9\xC7\x40";

constexpr const char* kSoundCommon = "res[6] reserved1; u16 dataReferenceIndex; u16 soundVersion; u16 revisionLevel; u32 vendor";
constexpr const char* kSoundV0 = "u16 channels; u16 sampleSize; u16 compressionId; u16 packetSize; fix16 sampleRate";
constexpr const char* kSoundV1 =
    "u16 channels; u16 sampleSize; u16 compressionId; u16 packetSize; fix16 sampleRate; u32 samplesPerPacket;"
    "u32 bytesPerPacket; u32 bytesPerFrame; u32 bytesPerSample";
constexpr const char* kSoundV2 =
    "u16 always3; u16 always16; u16 alwaysFFFE; u16 always0; u32 always65536; u32 sizeOfStructOnly;"
    "f64 sampleRate; u32 channels; u32 always7f000000; u32 constBitsPerChannel; u32 formatSpecificFlag;"
    "u32 constBytesPerAudioPacket; u32 lpcmFramesPerPacket";
constexpr const char* kVideoHead =
    "res[6] reserved1; u16 dataReferenceIndex; res[16] reserved2; u16 width; u16 height; res[14] reserved3;";
constexpr const char* kSampleEntryChildren = "esds O1|frma O1|chan O1";

std::string Video(const char* tail) { return std::string(kVideoHead) + tail; }

std::vector<AtomClass>& Rows() {
  static std::vector<AtomClass> rows = [] {
    static const std::string video = Video("str[32] compressorName; u16 depth; u16 colorTableId");
    static const std::string avc1 = Video("str[32] compressorName init='AVC Coding'; res[4] reserved4");
    static const std::string hvc1 = Video("str[32] compressorName init='HEVC Coding'; res[4] reserved4");
    static const std::string encv = Video("str[32] compressorName; res[4] reserved4");
    const char* s263 =
        "res[6] reserved1; u16 dataReferenceIndex; res[16] reserved2; u16 width; u16 height; res[50] reserved3";
    const char* audioEntry = "res[6] reserved1; u16 dataReferenceIndex; res[16] reserved2; u16 timeScale; res[2] reserved3";
    const char* stts = "vf; u32 entryCount; table entries(entryCount){u32 sampleCount; u32 sampleDelta}";
    std::vector<AtomClass> r = {
        // Movie structure.
        {"", "MP4RootAtom", AtomRead::Default, "",
         "moov M1|uuid O1|ftyp O1|mdat On|free On|skip On|udta On|moof On"},
        {"moov", "MP4StandardAtom", AtomRead::Default, "", "mvhd M1|iods O1|trak Mn|udta On|mvex O1|meta O1"},
        {"trak", "MP4StandardAtom", AtomRead::Default, "", "tkhd M1|tref O1|edts O1|mdia M1|uuiU O1|udta On"},
        {"edts", "MP4StandardAtom", AtomRead::Default, "", "elst M1"},
        {"mdia", "MP4StandardAtom", AtomRead::Default, "", "mdhd M1|hdlr M1|minf M1|meta O1"},
        {"minf", "MP4StandardAtom", AtomRead::Default, "", "vmhd O1|smhd O1|hmhd O1|nmhd O1|dinf M1|stbl M1"},
        {"dinf", "MP4StandardAtom", AtomRead::Default, "", "dref M1"},
        {"tref", "MP4StandardAtom", AtomRead::Default, "", "dpnd O1|hint O1|ipir O1|mpod O1|sync O1"},
        {"stts", "MP4StandardAtom", AtomRead::Default, stts, ""},
        {"ctts", "MP4StandardAtom", AtomRead::TableInFile,
         "vf; u32 entryCount; table entries(entryCount){u32 sampleCount; u32 sampleOffset}", ""},
        {"stss", "MP4StandardAtom", AtomRead::Default, "vf; u32 entryCount; table entries(entryCount){u32 sampleNumber}", ""},
        {"stco", "MP4StandardAtom", AtomRead::TableInFile, "vf; u32 entryCount; table entries(entryCount){u32 chunkOffset}", ""},
        {"co64", "MP4StandardAtom", AtomRead::TableInFile, "vf; u32 entryCount; table entries(entryCount){u64 chunkOffset}", ""},
        {"smhd", "MP4StandardAtom", AtomRead::Default, "vf; res[4] reserved", ""},
        {"esds", "MP4StandardAtom", AtomRead::Default, "vf; desc(3..3) _ M1", ""},
        {"mvhd", "MP4MvhdAtom", AtomRead::Versioned, "vf", "",
         "vt creationTime; vt modificationTime; u32 timeScale; vt duration; fix16 rate; fix8 volume;"
         "res[70] reserved1; u32 nextTrackId"},
        {"tkhd", "MP4TkhdAtom", AtomRead::Versioned, "vf", "",
         "vt creationTime; vt modificationTime; u32 trackId; res[4] reserved1; vt duration; res[12] reserved2;"
         "fix8 volume; res[38] reserved3; fix16 width; fix16 height"},
        {"mdhd", "MP4MdhdAtom", AtomRead::Versioned, "vf", "",
         "vt creationTime; vt modificationTime; u32 timeScale; vt duration; u16 language; res[2] reserved"},
        {"elst", "MP4ElstAtom", AtomRead::Versioned, "vf; u32 entryCount; table entries(entryCount){}", "",
         "vt segmentDuration; vt mediaTime; u16 mediaRate; u16 reserved"},
        {"hdlr", "MP4HdlrAtom", AtomRead::Hdlr, "vf; res[4] reserved1; str[4] handlerType; res[12] reserved2; str name", ""},
        {"vmhd", "MP4VmhdAtom", AtomRead::Default, "vf; res[8] reserved", ""},
        {"dref", "MP4DrefAtom", AtomRead::CountFixup, "vf; u32 entryCount ro", "url  On|urn  On|alis On"},
        {"url ", "MP4UrlAtom", AtomRead::Url, "vf; str location", ""},
        {"alis", "MP4UrlAtom", AtomRead::Url, "vf; str location", ""},
        {"urn ", "MP4UrnAtom", AtomRead::Urn, "vf; str name; str location", ""},
        {"stbl", "MP4StblAtom", AtomRead::Default, "",
         "stsd M1|stts M1|ctts O1|stsz M1|stsc M1|stco O1|co64 O1|stss O1|stsh O1|stdp O1"},
        {"stsd", "MP4StsdAtom", AtomRead::CountFixup, "vf; u32 entryCount ro",
         "mp4a On|enca On|mp4s On|mp4v On|encv On|rtp  On|samr On|sawb On|s263 On|avc1 On"},
        {"stsz", "MP4StszAtom", AtomRead::Stsz,
         "vf; u32 sampleSize; u32 sampleCount; table entries(sampleCount){u32 sampleSize}", ""},
        {"stsc", "MP4StscAtom", AtomRead::Stsc,
         "vf; u32 entryCount; table entries(entryCount){u32 firstChunk; u32 samplesPerChunk;"
         "u32 sampleDescriptionIndex; u32 firstSample implicit}",
         ""},
        {"udta", "MP4UdtaAtom", AtomRead::Udta, "", "cprt On|hnti O1|meta O1"},
        {"ftyp", "MP4FtypAtom", AtomRead::ImplicitCount,
         "str[4] majorBrand; u32 minorVersion; u32 compatibleBrandsCount implicit;"
         "table compatibleBrands(compatibleBrandsCount){str[4] brand}",
         "", "", "compatibleBrandsCount", 8, 4},
        {"free", "MP4FreeAtom", AtomRead::SkipOnly, "", ""},
        {"skip", "MP4FreeAtom", AtomRead::SkipOnly, "", ""},
        {"mdat", "MP4MdatAtom", AtomRead::SkipOnly, "", ""},
        // Sample descriptions.
        {"hvcC", "MP4Atom", AtomRead::Default, "", ""},
        {"avcC", "MP4AvcCAtom", AtomRead::Default,
         "u8 configurationVersion; u8 AVCProfileIndication; u8 profile_compatibility; u8 AVCLevelIndication;"
         "bits(6) reserved; bits(2) lengthSizeMinusOne; bits(3) reserved1; bits(5) numOfSequenceParameterSets;"
         "sizetable sequenceEntries(numOfSequenceParameterSets){u16 sequenceParameterSetLength;"
         "bytes sequenceParameterSetNALUnit}; u8 numOfPictureParameterSets;"
         "sizetable pictureEntries(numOfPictureParameterSets){u16 pictureParameterSetLength;"
         "bytes pictureParameterSetNALUnit}",
         ""},
        {"avc1", "MP4Avc1Atom", AtomRead::Default, avc1.c_str(), "avcC M1|btrt O1"},
        {"hvc1", "MP4Hvc1Atom", AtomRead::Default, hvc1.c_str(), "hvcC M1|btrt O1"},
        {"hev1", "MP4Hvc1Atom", AtomRead::Default, hvc1.c_str(), "hvcC O1|btrt O1"},
        {"wave", "MP4StandardAtom", AtomRead::Default, "", "esds O1|enda O1|frma O1|chan O1"},
        {"frma", "MP4StandardAtom", AtomRead::Default, "u32 data-format", ""},
        {"tapt", "MP4StandardAtom", AtomRead::Default, "", "clef M1|prof M1|enof M1"},
        {"clef", "MP4StandardAtom", AtomRead::Default, "vf; fix16 width; fix16 height", ""},
        {"prof", "MP4StandardAtom", AtomRead::Default, "vf; fix16 width; fix16 height", ""},
        {"enof", "MP4StandardAtom", AtomRead::Default, "vf; fix16 width; fix16 height", ""},
        // QuickTime metadata.
        {"meta", "MP4StandardAtom", AtomRead::Meta, "",
         "hdlr M1|mhdr O1|keys O1|ilst M1|ctry O1|lang O1|free O1"},
        {"mhdr", "MP4StandardAtom", AtomRead::Default, "vf; u32 nextItemID", ""},
        {"keys", "MP4KeysAtom", AtomRead::Keys, "vf; u32 Entry_count", ""},
        {"@keys", "MP4KeyValueAtom", AtomRead::PayloadBytes, "bytes Key_value", "", "", "Key_value", 0},
        {"ilst", "MP4IlstAtom", AtomRead::Ilst, "", ""},
        {"@ilst", "MP4IlstValueAtom", AtomRead::Default, "", "data Mn|itif O1|name O1"},
        {"data", "MP4DataAtom", AtomRead::PayloadBytes, "u32 Type; u32 Locale; bytes Value", "", "", "Value", 8},
        {"itif", "MP4StandardAtom", AtomRead::Default, "vf; u32 Item_ID", ""},
        {"name", "MP4NameAtom", AtomRead::PayloadBytes, "vf; bytes metadata", "", "", "metadata", 4},
        {"mean", "MP4MeanAtom", AtomRead::PayloadBytes, "vf; bytes metadata", "", "", "metadata", 4},
        {"SMI ", "MP4SmiAtom", AtomRead::PayloadBytes, "bytes metadata", "", "", "metadata", 0},
        // uuid profile atoms.
        {"uuiP", "MP4UuidPROFAtom", AtomRead::Default, "u32 Undefined; u32 sectionCount", "FPRF M1|APRF M1|VPRF M1",
         "", "", 0, 1, kUuidProf},
        {"FPRF", "MP4FprfAtom", AtomRead::Default, "u32 Undefined1; u32 Undefined2; u32 Undefined3", ""},
        {"APRF", "MP4AprfAtom", AtomRead::Default,
         "u32 Undefined1; u32 Undefined2; str[4] format; u32 Undefined3; u32 Undefined4; u32 Undefined5;"
         "u32 Undefined6; u32 sampleRate; u32 Undefined7",
         ""},
        {"VPRF", "MP4VprfAtom", AtomRead::Default,
         "u32 Undefined1; u32 Undefined2; str[4] format; u32 Undefined3; u32 Undefined4; u32 Undefined5;"
         "u32 Undefined6; u32 frameRate1; u32 frameRate2; u16 width; u16 height; u32 signature",
         ""},
        {"uuiU", "MP4UuidUSMTAtom", AtomRead::Default, "", "MTDT M1", "", "", 0, 1, kUuidUsmt},
        {"MTDT", "MP4MtdtAtom", AtomRead::Default,
         "u32 Undefined1; u32 Undefined2; u32 Undefined3; u32 Undefined4; u32 Undefined5; bytes info", ""},
        // Hint tracks.
        {"hinf", "MP4HinfAtom", AtomRead::Default, "",
         "trpy O1|nump O1|tpyl O1|maxr On|dmed O1|dimm O1|drep O1|tmin O1|tmax O1|pmax O1|dmax O1|payt O1"},
        {"trpy", "MP4StandardAtom", AtomRead::Default, "u64 bytes", ""},
        {"tpyl", "MP4StandardAtom", AtomRead::Default, "u64 bytes", ""},
        {"dmed", "MP4StandardAtom", AtomRead::Default, "u64 bytes", ""},
        {"dimm", "MP4StandardAtom", AtomRead::Default, "u64 bytes", ""},
        {"drep", "MP4StandardAtom", AtomRead::Default, "u64 bytes", ""},
        {"nump", "MP4StandardAtom", AtomRead::Default, "u64 packets", ""},
        {"maxr", "MP4StandardAtom", AtomRead::Default, "u32 granularity; u32 bytes", ""},
        {"pmax", "MP4StandardAtom", AtomRead::Default, "u32 bytes", ""},
        {"tmin", "MP4StandardAtom", AtomRead::Default, "u32 milliSecs", ""},
        {"tmax", "MP4StandardAtom", AtomRead::Default, "u32 milliSecs", ""},
        {"dmax", "MP4StandardAtom", AtomRead::Default, "u32 milliSecs", ""},
        {"payt", "MP4StandardAtom", AtomRead::Default, "u32 payloadNumber; pstr rtpMap", ""},
        {"hnti", "MP4HntiAtom", AtomRead::Hnti, "", ""},
        {"rtp ", "MP4RtpAtom", AtomRead::Rtp, "", ""},
        {"sdp ", "MP4SdpAtom", AtomRead::Sdp, "str sdpText", ""},
        {"tims", "MP4StandardAtom", AtomRead::Default, "u32 timeScale", ""},
        {"tsro", "MP4StandardAtom", AtomRead::Default, "u32 offset", ""},
        {"snro", "MP4StandardAtom", AtomRead::Default, "u32 offset", ""},
        {"hmhd", "MP4StandardAtom", AtomRead::Default,
         "vf; u16 maxPduSize; u16 avgPduSize; u32 maxBitRate; u32 avgBitRate; u32 slidingAvgBitRate", ""},
        {"nmhd", "MP4StandardAtom", AtomRead::Default, "vf", ""},
        {"dpnd", "MP4TrefTypeAtom", AtomRead::ImplicitCount,
         "u32 entryCount implicit; table entries(entryCount){u32 trackId}", "", "", "entryCount", 0, 4},
        // Movie fragments.
        {"moof", "MP4StandardAtom", AtomRead::Default, "", "mfhd M1|traf On"},
        {"mfhd", "MP4StandardAtom", AtomRead::Default, "vf; u32 sequenceNumber", ""},
        {"traf", "MP4StandardAtom", AtomRead::Default, "", "tfhd M1|trun On"},
        {"tfhd", "MP4TfhdAtom", AtomRead::Tfhd, "vf; u32 trackId", ""},
        {"trun", "MP4TrunAtom", AtomRead::Trun, "vf; u32 sampleCount", ""},
        {"mvex", "MP4StandardAtom", AtomRead::Default, "", "trex Mn"},
        {"trex", "MP4StandardAtom", AtomRead::Default,
         "vf; u32 trackId; u32 defaultSampleDesriptionIndex; u32 defaultSampleDuration; u32 defaultSampleSize;"
         "u32 defaultSampleFlags",
         ""},
        // Protection.
        {"enca", "MP4EncaAtom", AtomRead::Default, audioEntry, "esds M1|sinf M1"},
        {"encv", "MP4EncvAtom", AtomRead::Default, encv.c_str(), "esds M1|sinf M1"},
        {"sinf", "MP4StandardAtom", AtomRead::Default, "", "frma M1|schm M1|schi M1"},
        {"schm", "MP4StandardAtom", AtomRead::Default, "vf; u32 scheme_type; u32 scheme_version", ""},
        {"schi", "MP4StandardAtom", AtomRead::Default, "", "iKMS M1|iSFM M1"},
        {"iKMS", "MP4StandardAtom", AtomRead::Default, "vf; str kms_URI", ""},
        {"iSFM", "MP4StandardAtom", AtomRead::Default,
         "vf; bits(1) selective-encryption; bits(7) reserved; u8 key-indicator-length; u8 IV-length", ""},
        // MPEG-4 and 3GPP sample descriptions.
        {"mp4v", "MP4Mp4vAtom", AtomRead::Default, encv.c_str(), "esds M1"},
        {"mp4s", "MP4Mp4sAtom", AtomRead::Default, "res[6] reserved1; u16 dataReferenceIndex", "esds M1"},
        {"s263", "MP4S263Atom", AtomRead::Default, s263, "d263 M1"},
        {"d263", "MP4D263Atom", AtomRead::Default, "u32 vendor; u8 decoderVersion; u8 h263Level; u8 h263Profile",
         "bitr O1"},
        {"samr", "MP4AmrAtom", AtomRead::Default, audioEntry, "damr M1"},
        {"sawb", "MP4AmrAtom", AtomRead::Default, audioEntry, "damr M1"},
        {"damr", "MP4DamrAtom", AtomRead::Default,
         "u32 vendor; u8 decoderVersion; u16 modeSet; u8 modeChangePeriod; u8 framesPerSample", ""},
        {"href", "MP4HrefAtom", AtomRead::Default, "res[6] reserved1; u16 dataReferenceIndex", ""},
        {"bitr", "MP4StandardAtom", AtomRead::Default, "u32 avgBitrate; u32 maxBitrate", ""},
        {"btrt", "MP4StandardAtom", AtomRead::Default, "u32 bufferSizeDB; u32 avgBitrate; u32 maxBitrate", ""},
        {"iods", "MP4StandardAtom", AtomRead::Default, "vf; desc(16..17) _ M1", ""},
        // Items and further tables.
        {"cpil", "MP4StandardAtom", AtomRead::Default, "", "data M1"},
        {"disk", "MP4StandardAtom", AtomRead::Default, "", "data M1"},
        {"tmpo", "MP4StandardAtom", AtomRead::Default, "", "data M1"},
        {"trkn", "MP4StandardAtom", AtomRead::Default, "", "data M1"},
        {"covr", "MP4StandardAtom", AtomRead::Default, "", "data Mn"},
        {"gnre", "MP4StandardAtom", AtomRead::Default, "", "data O1"},
        {"cprt", "MP4StandardAtom", AtomRead::Default, "vf; u16 language; str notice", ""},
        {"stsh", "MP4StandardAtom", AtomRead::Default,
         "vf; u32 entryCount; table entries(entryCount){u32 shadowedSampleNumber; u32 syncSampleNumber}", ""},
        {"stdp", "MP4StdpAtom", AtomRead::ImplicitCount,
         "vf; u32 entryCount implicit; table entries(entryCount){u16 priority}", "", "", "entryCount", 4, 2},
    };
    // Classes shared by several types.
    for (const char* t : {"hint", "ipir", "mpod", "sync"}) {
      AtomClass row = r[0];
      for (const AtomClass& c : r)
        if (std::strcmp(c.type, "dpnd") == 0) row = c;
      row.type = t;
      r.push_back(row);
    }
    for (const char* t : {"mp4a", "alaw", "ulaw", "ima4", "in24", "lpcm", "sowt", "twos"})
      r.push_back({t, "MP4SoundAtom", AtomRead::Sound, kSoundCommon, kSampleEntryChildren});
    for (const char* t : {"SVQ3", "h263", "jpeg", "raw ", "rle ", "yuv2"})
      r.push_back({t, "MP4VideoAtom", AtomRead::Default, video.c_str(), "smi  O1"});
    for (AtomClass& c : r) {
      c.parsedFields = ParseFieldList(c.fields);
      c.parsedLate = ParseFieldList(c.late);
    }
    return r;
  }();
  return rows;
}

const std::unordered_map<std::string, const AtomClass*>& RowsByType() {
  static const std::unordered_map<std::string, const AtomClass*> byType = [] {
    std::unordered_map<std::string, const AtomClass*> m;
    for (const AtomClass& c : Rows()) m.emplace(c.type, &c);  // the catalogue's types are 4 bytes, "" or "@..."
    return m;
  }();
  return byType;
}

// Rows by their key: the four type bytes of a file's atom (zeros included),
// "" for the root, "@keys" and "@ilst" for the entries of those lists.
const AtomClass* FindRowByKey(const std::string& key) {
  const auto& rows = RowsByType();
  const auto it = rows.find(key);
  return it == rows.end() ? nullptr : it->second;
}

const AtomClass* FindRow(const char* type) {
  if (!type) return FindRowByKey("");
  return FindRowByKey(std::string(type, 4));
}

}  // namespace

// An atom built from its catalogue row.
class MP4CatalogueAtom final : public MP4Atom {
 public:
  MP4CatalogueAtom(const char* type, const AtomClass* cls) : MP4Atom(type), class_(cls) {
    if (!cls) {
      unknownType_ = true;
      return;
    }
    if (cls->uuid) {
      SetType("uuid");
      SetExtendedType(reinterpret_cast<const uint8_t*>(cls->uuid));
    }
    AddFields(cls->parsedFields);
    Expect(cls->children);
  }

  const AtomClass* Class() const { return class_; }
  void Read() override;

 private:
  struct Sink final : PropertySink {
    MP4CatalogueAtom* atom;
    MP4TableProperty* table = nullptr;
    void Add(MP4Property* p) override {
      if (table) table->AddProperty(p);
      else atom->AddProperty(p);
    }
    MP4Property* FindCount(const char* name) override { return atom->FindOwnProperty(name); }
  };

  void AddFields(const FieldList& list, uint8_t version = 0, MP4TableProperty* intoTable = nullptr) {
    Sink sink;
    sink.atom = this;
    sink.table = intoTable;
    MakeProperties(list, sink, version);
  }
  void AddFields(const char* text, uint8_t version = 0) {
    // Fields chosen while reading (by version, flags or parent) are parsed once per text.
    if (text == nullptr || *text == '\0') return;  // no fields (a "mdat" of each fragment, among others)
    static std::mutex lock;
    static std::map<const char*, FieldList> parsed;
    const FieldList* list;
    {
      std::lock_guard<std::mutex> guard(lock);
      auto it = parsed.find(text);
      if (it == parsed.end()) it = parsed.emplace(text, ParseFieldList(text)).first;
      list = &it->second;
    }
    AddFields(*list, version);
  }
  void Expect(const char* children) {
    for (const char* p = children; p && std::strlen(p) >= 7;) {
      char type[5] = {p[0], p[1], p[2], p[3], 0};
      ExpectChildAtom(type, p[5] == 'M', p[6] == '1');
      p += 7;
      if (*p == '|') ++p;
    }
  }
  uint64_t IntValue(const char* name) const {
    auto* p = dynamic_cast<MP4IntegerProperty*>(FindOwnProperty(name));
    return p ? p->GetValue(0) : 0;
  }
  void SetIntValue(const char* name, uint64_t value) {
    if (auto* p = dynamic_cast<MP4IntegerProperty*>(FindOwnProperty(name))) {
      const bool readOnly = p->IsReadOnly();
      p->SetReadOnly(false);
      p->SetValue(value, 0);
      p->SetReadOnly(readOnly);
    }
  }
  bool ParentIs(const char* type) const { return parent_ && std::memcmp(parent_->GetType(), type, 4) == 0; }

  void ReadVersioned();
  // The table "entries" of integer columns, with the file's tables left in
  // it: whether it can stay there, and leaving it (the fields before it
  // read) with the rest of the atom skipped.
  MP4TableProperty* TableToLeaveInFile() const;
  void LeaveTableInFile(MP4TableProperty& table);
  void ReadHdlr();
  void ReadSound();
  void ReadByFlags(bool trun);
  void ReadRtp();
  void ReadRestAsText(const char* name);

  const AtomClass* class_;
};

void MP4CatalogueAtom::Read() {
  if (!class_) return MP4Atom::Read();
  switch (class_->read) {
    case AtomRead::Default:
      return MP4Atom::Read();
    case AtomRead::SkipOnly:
      return Skip();
    case AtomRead::Versioned:
      return ReadVersioned();
    case AtomRead::Hdlr:
      return ReadHdlr();
    case AtomRead::Url:
      ReadProperties(0, 2);
      if (!(GetFlags() & 1)) ReadProperties(2);
      return Skip();
    case AtomRead::Urn:
      ReadProperties(0, 3);
      if (file_->GetPosition() < end_) ReadProperties(3);
      return Skip();
    case AtomRead::CountFixup:
      MP4Atom::Read();
      if (IntValue("entryCount") != children_.Size()) SetIntValue("entryCount", children_.Size());
      return;
    case AtomRead::Stsz:
      ReadProperties(0, 4);
      if (MP4Property* table = FindOwnProperty("entries")) table->SetImplicit(IntValue("sampleSize") != 0);
      if (MP4TableProperty* table = TableToLeaveInFile(); table && !table->IsImplicit())
        return LeaveTableInFile(*table);
      ReadProperties(4);
      return Skip();
    case AtomRead::TableInFile:
      if (MP4TableProperty* table = TableToLeaveInFile()) {
        ReadProperties(0, 3);
        return LeaveTableInFile(*table);
      }
      return MP4Atom::Read();
    case AtomRead::Stsc: {
      if (MP4TableProperty* table = TableToLeaveInFile()) {
        ReadProperties(0, 3);
        LeaveTableInFile(*table);
      } else {
        MP4Atom::Read();
      }
      MP4Property* found = nullptr;
      uint32_t index = 0;
      auto column = [&](const char* name) -> MP4IntegerProperty* {
        std::string path = std::string("entries.") + name;
        return FindContainedProperty(path.c_str(), &found, &index) ? static_cast<MP4IntegerProperty*>(found) : nullptr;
      };
      MP4IntegerProperty* firstChunk = column("firstChunk");
      MP4IntegerProperty* perChunk = column("samplesPerChunk");
      MP4IntegerProperty* firstSample = column("firstSample");
      if (!firstChunk || !perChunk || !firstSample) return;
      const uint32_t rows = std::min({firstChunk->GetCount(), perChunk->GetCount(), firstSample->GetCount()});
      uint32_t sample = 1;
      for (uint32_t i = 0; i < rows; ++i) {
        if (i > 0) {
          sample += static_cast<uint32_t>(firstChunk->GetValue(i) - firstChunk->GetValue(i - 1)) *
                    static_cast<uint32_t>(perChunk->GetValue(i - 1));
        }
        firstSample->SetValue(sample, i);
      }
      return;
    }
    case AtomRead::ImplicitCount: {
      const uint64_t counted = (size_ - class_->subtract) / class_->divide;
      SetIntValue(class_->param, static_cast<uint32_t>(counted));
      return MP4Atom::Read();
    }
    case AtomRead::Udta:
      if (ParentIs("trak")) ExpectChildAtom("hinf", false, true);
      return MP4Atom::Read();
    case AtomRead::Sound:
      return ReadSound();
    case AtomRead::Keys:
      ReadProperties();
      ReadChildAtoms();
      return;
    case AtomRead::Ilst:
      ReadChildAtoms();
      return;
    case AtomRead::PayloadBytes: {
      // A payload shorter than the fixed fields leaves the value empty.
      const uint64_t bytes = size_ >= class_->subtract && size_ < UINT64_MAX / 2 ? size_ - class_->subtract : 0;
      if (auto* p = dynamic_cast<MP4BytesProperty*>(FindOwnProperty(class_->param)))
        p->SetValueSize(static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)), 0);
      return MP4Atom::Read();
    }
    case AtomRead::Rtp:
      return ReadRtp();
    case AtomRead::Hnti:
      if (parent_ && parent_->GetParentAtom() && std::memcmp(parent_->GetParentAtom()->GetType(), "trak", 4) == 0)
        ExpectChildAtom("sdp ", false, true);
      else
        ExpectChildAtom("rtp ", false, true);
      return MP4Atom::Read();
    case AtomRead::Sdp:
      ReadRestAsText("sdpText");
      return Skip();
    case AtomRead::Tfhd:
      return ReadByFlags(false);
    case AtomRead::Trun:
      return ReadByFlags(true);
    case AtomRead::Meta:
      // The ISO form (as ffmpeg writes "moov.udta.meta") puts a version and
      // flags before "hdlr"; the QuickTime form starts with "hdlr".
      if (size_ >= 12) {
        uint8_t head[12];
        file_->PeekBytes(head, sizeof head);
        if (std::memcmp(head, "\0\0\0\0", 4) == 0 && std::memcmp(head + 8, "hdlr", 4) == 0) file_->ReadUInt32();
      }
      return MP4Atom::Read();
  }
}

// With the file's tables left in it, each integer column of the table
// reads its entries from the file when asked for; otherwise the table is
// read as any other.
MP4TableProperty* MP4CatalogueAtom::TableToLeaveInFile() const {
  auto* table = dynamic_cast<MP4TableProperty*>(FindOwnProperty("entries"));
  if (!file_->TablesStayInFile() || !file_->GetReader() || !table || table->GetNumberOfColumns() == 0) return nullptr;
  for (uint32_t c = 0; c < table->GetNumberOfColumns(); ++c) {
    const MP4PropertyType type = table->GetColumn(c)->GetType();
    if (type != Integer32Property && type != Integer64Property) return nullptr;
  }
  return table;
}

// A column the file does not hold (one the reader works out) stays in
// memory, as many rows long as the table.
void MP4CatalogueAtom::LeaveTableInFile(MP4TableProperty& table) {
  table.CheckRowsFit(*file_);
  const uint32_t columns = table.GetNumberOfColumns();
  auto width = [&](uint32_t c) {
    const MP4Property* column = table.GetColumn(c);
    return column->IsImplicit() ? 0u : column->GetType() == Integer64Property ? 8u : 4u;
  };
  uint32_t rowBytes = 0;
  for (uint32_t c = 0; c < columns; ++c) rowBytes += width(c);
  for (uint32_t c = 0, at = 0; c < columns; at += width(c), ++c) {
    if (width(c) == 0) {
      table.GetColumn(c)->SetCount(table.GetCount());
      continue;
    }
    table.ReplaceColumn(c, new MP4StoredIntegerColumn(table.GetColumn(c)->GetName(), *file_->GetReader(),
                                                      file_->GetPosition(), rowBytes, at, width(c), table.GetCount()));
  }
  Skip();
}

void MP4CatalogueAtom::ReadVersioned() {
  ReadProperties(0, 1);
  const uint8_t version = GetVersion();
  auto* table = dynamic_cast<MP4TableProperty*>(FindOwnProperty("entries"));
  if (table) {
    Sink sink;
    sink.atom = this;
    sink.table = table;
    for (const FieldDecl& decl : class_->parsedLate) table->AddProperty(MakeProperty(decl, sink, version));
  } else {
    AddFields(class_->parsedLate, version);
  }
  ReadProperties(1);
  Skip();
}

void MP4CatalogueAtom::ReadHdlr() {
  ReadProperties(0, 5);
  auto* name = dynamic_cast<MP4StringProperty*>(FindOwnProperty("name"));
  const uint64_t position = file_->GetPosition();
  // A box that ends before its name has none (rather than a name read from
  // whatever follows the box).
  if (name && position < end_) {
    uint8_t b = 0;
    file_->PeekBytes(&b, 1);
    const bool counted = position + b + 1 == end_;
    name->SetCountedFormat(counted);
    ReadProperties(5);
    name->SetCountedFormat(false);
  }
  Skip();
}

void MP4CatalogueAtom::ReadSound() {
  ReadProperties(0, 4);
  const uint8_t version = static_cast<uint8_t>(IntValue("soundVersion") & 0xFF);
  if (version == 0) AddFields(kSoundV0);
  else if (version == 1) AddFields(kSoundV1);
  else if (version == 2) AddFields(kSoundV2);
  ReadProperties(4);
  ReadChildAtoms();
  Skip();
}

void MP4CatalogueAtom::ReadByFlags(bool trun) {
  ReadProperties(0, 3);
  const uint32_t flags = GetFlags();
  if (!trun) {
    if (flags & 0x01) AddFields("u64 baseDataOffset");
    if (flags & 0x02) AddFields("u32 sampleDescriptionIndex");
    if (flags & 0x08) AddFields("u32 defaultSampleDuration");
    if (flags & 0x10) AddFields("u32 defaultSampleSize");
    if (flags & 0x20) AddFields("u32 defaultSampleFlags");
  } else {
    if (flags & 0x001) AddFields("u32 dataOffset");
    if (flags & 0x004) AddFields("u32 firstSampleFlags");
    AddFields("table samples(sampleCount){}");
    auto* table = static_cast<MP4TableProperty*>(properties_[properties_.Size() - 1].get());
    Sink sink;
    sink.atom = this;
    sink.table = table;
    static const FieldList duration = ParseFieldList("u32 sampleDuration");
    static const FieldList size = ParseFieldList("u32 sampleSize");
    static const FieldList sampleFlags = ParseFieldList("u32 sampleFlags");
    static const FieldList composition = ParseFieldList("u32 sampleCompositionTimeOffset");
    if (flags & 0x100) MakeProperties(duration, sink);
    if (flags & 0x200) MakeProperties(size, sink);
    if (flags & 0x400) MakeProperties(sampleFlags, sink);
    if (flags & 0x800) MakeProperties(composition, sink);
  }
  ReadProperties(3);
  Skip();
}

void MP4CatalogueAtom::ReadRestAsText(const char* name) {
  auto* text = dynamic_cast<MP4StringProperty*>(FindOwnProperty(name));
  const uint64_t position = file_->GetPosition();
  const uint64_t left = end_ > position ? end_ - position : 0;
  file_->CheckAvailable(left);
  std::string bytes(static_cast<size_t>(left), '\0');
  file_->ReadBytes(reinterpret_cast<uint8_t*>(bytes.data()), left);
  if (text) text->SetValue(bytes.c_str());
}

void MP4CatalogueAtom::ReadRtp() {
  if (ParentIs("stsd")) {
    AddFields("res[6] reserved1; u16 dataReferenceIndex; u16 hintTrackVersion; u16 highestCompatibleVersion;"
              "u32 maxPacketSize");
    Expect("tims M1|tsro O1|snro O1");
    MP4Atom::Read();
  } else if (ParentIs("hnti")) {
    AddFields("str[4] descriptionFormat; str sdpText implicit");
    ReadProperties(0, 1);
    ReadRestAsText("sdpText");
  }
  Skip();
}

MP4Atom* MP4CreateCatalogueAtom(const char* type) {
  return new MP4CatalogueAtom(type, FindRow(type));
}

// A sample entry of a sound track whose type the catalogue files as a
// picture ("raw ": unsigned 8-bit sound under a sound handler) is a sound
// description; every other entry is made by its type.
MP4Atom* MP4CreateSampleEntryAtom(const char* type, const MP4Atom& stsd) {
  const MP4Atom* stbl = stsd.GetParentAtom();
  const MP4Atom* minf = stbl ? stbl->GetParentAtom() : nullptr;
  const MP4Atom* mdia = minf ? minf->GetParentAtom() : nullptr;
  if (mdia && std::memcmp(type, "raw ", 4) == 0) {
    for (uint32_t i = 0; i < mdia->GetNumberOfChildAtoms(); ++i) {
      const MP4Atom* hdlr = mdia->GetChildAtom(i);
      if (std::memcmp(hdlr->GetType(), "hdlr", 4) != 0) continue;
      auto* handler = dynamic_cast<MP4StringProperty*>(hdlr->FindOwnProperty("handlerType"));
      const char* text = handler ? handler->GetValue() : nullptr;
      if (text && std::strcmp(text, "soun") == 0) return new MP4CatalogueAtom(type, FindRowByKey("twos"));
    }
  }
  return MP4CreateCatalogueAtom(type);
}

MP4Atom* MP4CreateKeyValueAtom(const char* type) { return new MP4CatalogueAtom(type, FindRowByKey("@keys")); }

MP4Atom* MP4CreateIlstValueAtom(const char* type) { return new MP4CatalogueAtom(type, FindRowByKey("@ilst")); }

const char* MP4AtomClassName(const MP4Atom* atom) {
  auto* a = dynamic_cast<const MP4CatalogueAtom*>(atom);
  if (!a) return "MP4Atom";
  return a->Class() ? a->Class()->name : "MP4StandardAtom";
}

}  // namespace vorlan::mp4
