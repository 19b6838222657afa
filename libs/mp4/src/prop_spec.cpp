/*
 * Turns the text language that describes the fields of atoms and descriptors into PropSpec
 * records, and those into MP4Property objects. ParsePropList runs a recursive-descent Parser whose
 * one cursor moves forward through the text; a table's braces recurse into the same list parser,
 * so columns are ordinary specs. MakeProperties then walks the list in order and hands the objects
 * to a PropertySink, with MakeProperty choosing the class. A table asks the sink for its count
 * while it is being built, so the sink must be able to find that field by then. Text that does not
 * parse aborts the process instead of raising.
 */
#include "prop_spec.h"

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

// StrFixed has no word here: Item switches to it when str is followed by a length in square
// brackets.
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

  // Reads items until closer and leaves it unread: the top level passes the terminating zero, a
  // table passes '}' and consumes it itself. Semicolons are skipped one by one, so doubled or
  // trailing ones add no item. If the text ends before a '}', Item finds no word and fails.
  PropList List(char closer) {
    PropList list;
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
  // Prints the text from the cursor on and then the whole of it. It does not return, so the
  // parsing methods carry no error results.
  [[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "atom catalogue: %s at \"%s\" in \"%s\"\n", what, p_, text_);
    std::abort();
  }

  void SkipSpace() {
    while (*p_ == ' ' || *p_ == '\n' || *p_ == '\t') ++p_;
  }

  // Stops at white space or punctuation without consuming it: "bits(4)" gives "bits" with the
  // cursor on the bracket. An empty word is a failure, so Item and Flags move forward or abort and
  // their loops end.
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

  // One field: kind, arguments, name, then for a table its count and columns, then flags.
  // "qos(1..9) q O1" gives n = 1, n2 = 9, the name q, mandatory false and onlyOne true.
  PropSpec Item() {
    PropSpec spec;
    const std::string word = Word();
    bool known = false;
    for (const KindName& k : kKinds)
      if (word == k.word) {
        spec.kind = k.kind;
        known = true;
      }
    if (!known) Fail("unknown kind");
    // No space is skipped before this test, so the bracket must touch the kind word; after a space
    // it would be taken for the name, and Word would fail on it.
    if (*p_ == '(') {  // bits(n), bytes(n), desc(a..b), qos(a..b)
      ++p_;
      spec.n = Number();
      if (*p_ == '.') {
        // The number stops at the first dot: in 3..5 the cursor is then on it, and two steps put
        // it on the 5.
        p_ += 2;
        spec.n2 = Number();
      }
      Expect(')');
    } else if (*p_ == '[') {  // str[n], res[n]
      ++p_;
      spec.n = Number();
      Expect(']');
      if (spec.kind == PropKind::Str) spec.kind = PropKind::StrFixed;
    }
    // This kind stands for two fields with fixed names, so it takes no name or flags; what follows
    // is read by List as a new item.
    if (spec.kind == PropKind::VersionAndFlags) return spec;
    spec.name = Word();
    // An underscore is a field without a name: NameOf hands a null name to the property.
    if (spec.name == "_") {
      spec.unnamed = true;
      spec.name.clear();
    }
    if (spec.kind == PropKind::Table || spec.kind == PropKind::SizeTable || spec.kind == PropKind::CreatorTable) {
      Expect('(');
      spec.countName = Word();
      Expect(')');
      Expect('{');
      spec.columns = List('}');
      Expect('}');
    }
    Flags(spec);
    return spec;
  }

  // Leaves the ending ';', '}' or zero for List to see, so the last column of a table needs no
  // semicolon before the brace.
  void Flags(PropSpec& spec) {
    for (;;) {
      SkipSpace();
      if (*p_ == ';' || *p_ == '}' || *p_ == 0) return;
      const std::string flag = Word();
      if (flag == "implicit") spec.implicit = true;
      else if (flag == "ro") spec.readOnly = true;
      else if (flag.size() == 2 && (flag[0] == 'M' || flag[0] == 'O') && (flag[1] == '1' || flag[1] == 'n')) {
        // The first letter sets mandatory and the second onlyOne, so "On" is optional and
        // repeatable. MakeProperty passes the pair on for desc and qos.
        spec.mandatory = flag[0] == 'M';
        spec.onlyOne = flag[1] == '1';
      } else if (flag == "init") {
        // The quotes let the value hold spaces, semicolons and braces. There is no escape, so it
        // cannot hold a quote; a missing closing one runs to the end of the text and fails.
        Expect('=');
        Expect('\'');
        const char* start = p_;
        while (*p_ && *p_ != '\'') ++p_;
        spec.init.assign(start, p_);
        Expect('\'');
      } else if (flag == "def") {
        Expect('=');
        spec.defaultSize = Number();
      } else {
        Fail("unknown flag");
      }
    }
  }

  const char* text_;
  const char* p_;
};

const char* NameOf(const PropSpec& spec) { return spec.unnamed ? nullptr : spec.name.c_str(); }

}  // namespace

PropList ParsePropList(const char* text) {
  Parser parser(text ? text : "");
  return parser.List('\0');
}

// The caller owns the result, which is null for VersionAndFlags alone. Until the release at the
// end a unique_ptr holds it, so an exception on the way frees it.
MP4Property* MakeProperty(const PropSpec& spec, PropertySink& sink, uint8_t version) {
  const char* name = NameOf(spec);
  std::unique_ptr<MP4Property> made;
  switch (spec.kind) {
    case PropKind::VersionAndFlags: return nullptr;
    case PropKind::U8: made = std::make_unique<MP4Integer8Property>(name); break;
    case PropKind::U16: made = std::make_unique<MP4Integer16Property>(name); break;
    case PropKind::U24: made = std::make_unique<MP4Integer24Property>(name); break;
    case PropKind::U32: made = std::make_unique<MP4Integer32Property>(name); break;
    case PropKind::U64: made = std::make_unique<MP4Integer64Property>(name); break;
    case PropKind::VersionedTime:
      // The version decides the width in the file: version 1 takes eight bytes, any other four. A
      // wrong version here would shift the fields that follow.
      if (version == 1) made = std::make_unique<MP4Integer64Property>(name);
      else made = std::make_unique<MP4Integer32Property>(name);
      break;
    case PropKind::Bits: made = std::make_unique<MP4BitfieldProperty>(name, static_cast<uint8_t>(spec.n)); break;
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
      auto p = std::make_unique<MP4StringProperty>(name, spec.kind == PropKind::PStr || spec.kind == PropKind::XStr);
      if (spec.kind == PropKind::XStr) p->SetExpandedCountedFormat(true);
      if (spec.kind == PropKind::StrFixed) p->SetFixedLength(spec.n);
      // Set after the fixed length, so that the value is padded or cut to it: str[4] with init
      // 'ab' holds "ab" and two zero bytes. It also has to come before the read-only flag below,
      // which makes SetValue raise.
      if (!spec.init.empty()) p->SetValue(spec.init.c_str());
      made = std::move(p);
      break;
    }
    case PropKind::Bytes: made = std::make_unique<MP4BytesProperty>(name, spec.n, spec.defaultSize); break;
    case PropKind::Reserved: {
      auto p = std::make_unique<MP4BytesProperty>(name, spec.n);
      p->SetReadOnly(true);
      made = std::move(p);
      break;
    }
    case PropKind::Desc:
      made = std::make_unique<MP4DescriptorProperty>(name, static_cast<uint8_t>(spec.n), static_cast<uint8_t>(spec.n2),
                                                     spec.mandatory, spec.onlyOne);
      break;
    case PropKind::Qos:
      made = std::make_unique<MP4QosQualifierProperty>(name, static_cast<uint8_t>(spec.n),
                                                       static_cast<uint8_t>(spec.n2), spec.mandatory, spec.onlyOne);
      break;
    case PropKind::Table:
    case PropKind::SizeTable:
    case PropKind::CreatorTable: {
      // A name that is not found, or not an integer, leaves count null, and a table without a
      // count property reports no rows.
      auto* count = dynamic_cast<MP4IntegerProperty*>(sink.FindCount(spec.countName.c_str()));
      std::unique_ptr<MP4TableProperty> table;
      if (spec.kind == PropKind::SizeTable) table = std::make_unique<SizeTableProperty>(name, count);
      else if (spec.kind == PropKind::CreatorTable) table = std::make_unique<MP4CreatorTableProperty>(name, count);
      else table = std::make_unique<MP4TableProperty>(name, count);
      // Passes count look-ups on to the outer sink, so a table nested among the columns can name a
      // count that lies beside the outer table.
      struct ColumnSink final : PropertySink {
        MP4TableProperty* table;
        PropertySink* outer;
        void Add(MP4Property* p) override { table->AddProperty(p); }
        MP4Property* FindCount(const char* n) override { return outer->FindCount(n); }
      } columns;
      columns.table = table.get();
      columns.outer = &sink;
      for (const PropSpec& column : spec.columns) {
        MP4Property* p = MakeProperty(column, columns, version);
        if (p) table->AddProperty(p);
      }
      made = std::move(table);
      break;
    }
  }
  // The flags go on last: a read-only property would refuse the initial value set above.
  if (spec.implicit) made->SetImplicit(true);
  if (spec.readOnly) made->SetReadOnly(true);
  return made.release();
}

// Keeps the order of the list. Version and flags become two properties here, since MakeProperty
// can return just one.
void MakeProperties(const PropList& list, PropertySink& sink, uint8_t version) {
  for (const PropSpec& spec : list) {
    if (spec.kind == PropKind::VersionAndFlags) {
      sink.Add(new MP4Integer8Property("version"));
      sink.Add(new MP4Integer24Property("flags"));
      continue;
    }
    sink.Add(MakeProperty(spec, sink, version));
  }
}

}  // namespace vorlan::mp4
