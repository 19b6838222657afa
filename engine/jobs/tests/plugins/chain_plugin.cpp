// A test plug-in of the chain tests. Its build names the role
// (CHAIN_ROLE) and the (kind, sub type) entries it registers
// (CHAIN_KINDS, CHAIN_SUBTYPES); every object it makes records into the
// shared journal under the role's name.
#include <vector>

#include "chain_journal.h"

using namespace chaintest;

namespace {

// Tells the loader which entries the plug-in offers: entry i pairs kinds_[i] with subTypes_[i].
// The count comes from the kinds alone and no index is checked, so both build lists must have the
// same length.
class LibInfo final : public trv::RefCounted<TRVLibInfo> {
 public:
  const char* getName() override { return "libinfo class"; }
  int32_t getCount() override { return static_cast<int32_t>(kinds_.size()); }
  int32_t getKind(uint32_t i) override { return kinds_[i]; }
  int32_t getSubType(uint32_t i) override { return subTypes_[i]; }

 private:
  std::vector<int32_t> kinds_{CHAIN_KINDS};
  std::vector<int32_t> subTypes_{CHAIN_SUBTYPES};
};

bool refused(const char* name) { return Journal::get().scenario.refused.count(name) != 0; }

// The name is only looked up in the refused set; what the node calls itself comes from args. That
// is why callers pass CHAIN_ROLE twice.
template <typename T, typename... Args>
TRVStatus makeNode(TRVFilter** out, const char* name, Args&&... args) {
  if (!out) return kStatusWrongPointer;
  *out = refused(name) ? nullptr : new T(std::forward<Args>(args)...);
  return *out ? kStatusOk : kStatusUnsupportedFile;
}

}  // namespace

TRV_EXPORT TRVStatus CreateLibInfo(TRVLibInfo** out) {
  if (!out) return kStatusWrongPointer;
  *out = new LibInfo;
  return kStatusOk;
}

TRV_EXPORT TRVStatus CreateFileInfo(TRVFileInfo** out, const wchar_t* path) { return makeFileInfo(out, path); }

TRV_EXPORT TRVStatus CreateReader(TRVReader** out, const wchar_t*) {
  // Wrapping the role in std::string makes this compare text; two literals would compare as
  // pointers.
  return std::string(CHAIN_ROLE) == "gop" ? makeGopReader(out) : makeReader(out, CHAIN_ROLE);
}

TRV_EXPORT TRVStatus CreateDecoder(TRVFilter** out) { return makeNode<Node>(out, CHAIN_ROLE, CHAIN_ROLE); }
TRV_EXPORT TRVStatus CreateEncoder(TRVFilter** out) { return makeNode<Node>(out, CHAIN_ROLE, CHAIN_ROLE); }

TRV_EXPORT TRVStatus CreateFilter(TRVFilter** out) {
  // ParallelNode takes no name, as it calls itself "parallel".
  if (std::string(CHAIN_ROLE) == "parallel") return makeNode<ParallelNode>(out, "parallel");
  return makeNode<Node>(out, CHAIN_ROLE, CHAIN_ROLE);
}

TRV_EXPORT TRVStatus CreateWriter(TRVFilter** out, const wchar_t* path) {
  // Checked first because WriterNode converts and opens the path in its constructor. A test
  // refuses this object as "writer", whatever the plug-in's role is.
  if (!path) return kStatusWrongPointer;
  return makeNode<WriterNode>(out, "writer", path);
}

TRV_EXPORT TRVStatus CreateRestriper(TRVFilter** out, const wchar_t*) {
  return makeNode<Node>(out, "restriper", "restriper");
}
