#include "field_notation.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vorlan/mp4/mp4_descriptor.h"
#include "vorlan/mp4/mp4_property.h"

namespace vorlan::mp4 {

namespace {

struct KindName {
  const char* word;
  PropKind kind;
};

constexpr KindName kKinds[] = {
    {"vf", PropKind::VersionAndFlags}, {"u8", PropKind::U8},       {"u16", PropKind::U16},
    {"u24", PropKind::U24},            {"u32", PropKind::U32},     {"u64", PropKind::U64},
    {"vt", PropKind::VersionedTime},   {"bits", PropKind::Bits},   {"fix8", PropKind::Fix8},
    {"fix16", PropKind::Fix16},        {"f32", PropKind::F32},     {"f64", PropKind::F64},
    {"str", PropKind::Str},            {"pstr", PropKind::PStr},   {"xstr", PropKind::XStr},
    {"bytes", PropKind::Bytes},        {"res", PropKind::Reserved}, {"desc", PropKind::Desc},
    {"qos", PropKind::Qos},            {"table", PropKind::Table}, {"sizetable", PropKind::SizeTable},
    {"creatortable", PropKind::CreatorTable},
};

class Parser {
 public:
  explicit Parser(const char* text) : text_(text), p_(text) {}

  FieldList List(char closer) {
    FieldList list;
    for (;;) {
      SkipSpace();
      if (*p_ == closer) return list;
      if (*p_ == ';') {
        ++p_;
        continue;
      }
      list.push_back(Item());
    }
  }

 private:
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "atom catalogue: %s at \"%s\" in \"%s\"\n", what, p_, text_);
    std::abort();
  }

  void SkipSpace() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\t') ++p_;
  }

  std::string Word() {
    SkipSpace();
    const char* start = p_;
    while (*p_ && !std::isspace(static_cast<unsigned char>(*p_)) && !std::strchr("()[]{};=", *p_)) ++p_;
    if (p_ == start) Fail("word expected");
    return std::string(start, p_);
  }

  uint32_t Number() {
    char* end = nullptr;
    const unsigned long v = std::strtoul(p_, &end, 10);
    if (end == p_) Fail("number expected");
    p_ = end;
    return static_cast<uint32_t>(v);
  }

  void Expect(char c) {
    SkipSpace();
    if (*p_ != c) Fail("unexpected character");
    ++p_;
  }

  FieldDecl Item() {
    FieldDecl decl;
    const std::string word = Word();
    bool known = false;
    for (const KindName& k : kKinds)
      if (word == k.word) {
        decl.kind = k.kind;
        known = true;
      }
    if (!known) Fail("unknown kind");
    if (*p_ == '(') {  // bits(n), bytes(n), desc(a..b), qos(a..b)
      ++p_;
      decl.n = Number();
      if (*p_ == '.') {
        p_ += 2;
        decl.n2 = Number();
      }
      Expect(')');
    } else if (*p_ == '[') {  // str[n], res[n]
      ++p_;
      decl.n = Number();
      Expect(']');
      if (decl.kind == PropKind::Str) decl.kind = PropKind::StrFixed;
    }
    if (decl.kind == PropKind::VersionAndFlags) return decl;
    decl.name = Word();
    if (decl.name == "_") {
      decl.unnamed = true;
      decl.name.clear();
    }
    if (decl.kind == PropKind::Table || decl.kind == PropKind::SizeTable || decl.kind == PropKind::CreatorTable) {
      Expect('(');
      decl.countName = Word();
      Expect(')');
      Expect('{');
      decl.columns = List('}');
      Expect('}');
    }
    Flags(decl);
    return decl;
  }

  void Flags(FieldDecl& decl) {
    for (;;) {
      SkipSpace();
      if (*p_ == ';' || *p_ == '}' || *p_ == 0) return;
      const std::string flag = Word();
      if (flag == "implicit") decl.implicit = true;
      else if (flag == "ro") decl.readOnly = true;
      else if (flag.size() == 2 && (flag[0] == 'M' || flag[0] == 'O') && (flag[1] == '1' || flag[1] == 'n')) {
        decl.mandatory = flag[0] == 'M';
        decl.onlyOne = flag[1] == '1';
      } else if (flag == "init") {
        Expect('=');
        Expect('\'');
        const char* start = p_;
        while (*p_ && *p_ != '\'') ++p_;
        decl.init.assign(start, p_);
        Expect('\'');
      } else if (flag == "def") {
        Expect('=');
        decl.defaultSize = Number();
      } else {
        Fail("unknown flag");
      }
    }
  }

  const char* text_;
  const char* p_;
};

const char* NameOf(const FieldDecl& decl) { return decl.unnamed ? nullptr : decl.name.c_str(); }

}  // namespace

FieldList ParseFieldList(const char* text) {
  Parser parser(text ? text : "");
  return parser.List('\0');
}

MP4Property* MakeProperty(const FieldDecl& decl, PropertySink& sink, uint8_t version) {
  const char* name = NameOf(decl);
  std::unique_ptr<MP4Property> made;
  switch (decl.kind) {
    case PropKind::VersionAndFlags: return nullptr;
    case PropKind::U8: made = std::make_unique<MP4Integer8Property>(name); break;
    case PropKind::U16: made = std::make_unique<MP4Integer16Property>(name); break;
    case PropKind::U24: made = std::make_unique<MP4Integer24Property>(name); break;
    case PropKind::U32: made = std::make_unique<MP4Integer32Property>(name); break;
    case PropKind::U64: made = std::make_unique<MP4Integer64Property>(name); break;
    case PropKind::VersionedTime:
      if (version == 1) made = std::make_unique<MP4Integer64Property>(name);
      else made = std::make_unique<MP4Integer32Property>(name);
      break;
    case PropKind::Bits: made = std::make_unique<MP4BitfieldProperty>(name, static_cast<uint8_t>(decl.n)); break;
    case PropKind::Fix8: {
      auto p = std::make_unique<MP4Float32Property>(name);
      p->SetFixed16Format();
      made = std::move(p);
      break;
    }
    case PropKind::Fix16: {
      auto p = std::make_unique<MP4Float32Property>(name);
      p->SetFixed32Format();
      made = std::move(p);
      break;
    }
    case PropKind::F32: made = std::make_unique<MP4Float32Property>(name); break;
    case PropKind::F64: made = std::make_unique<MP4Float64Property>(name); break;
    case PropKind::Str:
    case PropKind::StrFixed:
    case PropKind::PStr:
    case PropKind::XStr: {
      auto p = std::make_unique<MP4StringProperty>(name, decl.kind == PropKind::PStr || decl.kind == PropKind::XStr);
      if (decl.kind == PropKind::XStr) p->SetExpandedCountedFormat(true);
      if (decl.kind == PropKind::StrFixed) p->SetFixedLength(decl.n);
      if (!decl.init.empty()) p->SetValue(decl.init.c_str());
      made = std::move(p);
      break;
    }
    case PropKind::Bytes: made = std::make_unique<MP4BytesProperty>(name, decl.n, decl.defaultSize); break;
    case PropKind::Reserved: {
      auto p = std::make_unique<MP4BytesProperty>(name, decl.n);
      p->SetReadOnly(true);
      made = std::move(p);
      break;
    }
    case PropKind::Desc:
      made = std::make_unique<MP4DescriptorProperty>(name, static_cast<uint8_t>(decl.n), static_cast<uint8_t>(decl.n2),
                                                     decl.mandatory, decl.onlyOne);
      break;
    case PropKind::Qos:
      made = std::make_unique<MP4QosQualifierProperty>(name, static_cast<uint8_t>(decl.n),
                                                       static_cast<uint8_t>(decl.n2), decl.mandatory, decl.onlyOne);
      break;
    case PropKind::Table:
    case PropKind::SizeTable:
    case PropKind::CreatorTable: {
      auto* count = dynamic_cast<MP4IntegerProperty*>(sink.FindCount(decl.countName.c_str()));
      std::unique_ptr<MP4TableProperty> table;
      if (decl.kind == PropKind::SizeTable) table = std::make_unique<SizeTableProperty>(name, count);
      else if (decl.kind == PropKind::CreatorTable) table = std::make_unique<MP4CreatorTableProperty>(name, count);
      else table = std::make_unique<MP4TableProperty>(name, count);
      struct ColumnSink final : PropertySink {
        MP4TableProperty* table;
        PropertySink* outer;
        void Add(MP4Property* p) override { table->AddProperty(p); }
        MP4Property* FindCount(const char* n) override { return outer->FindCount(n); }
      } columns;
      columns.table = table.get();
      columns.outer = &sink;
      for (const FieldDecl& column : decl.columns) {
        MP4Property* p = MakeProperty(column, columns, version);
        if (p) table->AddProperty(p);
      }
      made = std::move(table);
      break;
    }
  }
  if (decl.implicit) made->SetImplicit(true);
  if (decl.readOnly) made->SetReadOnly(true);
  return made.release();
}

void MakeProperties(const FieldList& list, PropertySink& sink, uint8_t version) {
  for (const FieldDecl& decl : list) {
    if (decl.kind == PropKind::VersionAndFlags) {
      sink.Add(new MP4Integer8Property("version"));
      sink.Add(new MP4Integer24Property("flags"));
      continue;
    }
    sink.Add(MakeProperty(decl, sink, version));
  }
}

}  // namespace vorlan::mp4
