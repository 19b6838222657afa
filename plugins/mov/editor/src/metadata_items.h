// QuickTime metadata of the movie: the 'meta' box with its 'mdta' handler,
// its 'keys' and 'ilst', read from the source and written back with the
// edit's items; and the classic user-data texts that mirror eleven keys.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "box_view.h"
#include "edit_settings.h"

namespace vorlan::moveditor {

class MetadataBox {
 public:
  // Takes the items (the first 'data' of each) and the boxes it does not
  // know from a source 'meta' box.
  void read(const std::vector<uint8_t>& src, const Box& meta);
  // An empty value removes the item.
  void set(const std::string& key, const MetaValue& value);
  // The whole 'meta' box: 'hdlr', 'keys' with the keys sorted byte-wise,
  // 'ilst' with items numbered by that order, then the kept other boxes.
  std::vector<uint8_t> write() const;

 private:
  struct Item {
    uint32_t space = code("mdta");
    MetaValue value;
  };
  std::map<std::string, Item> items_;
  std::vector<uint8_t> fixed_;   // version and flags of an ISO full box
  std::vector<uint8_t> others_;  // children other than hdlr, keys and ilst
};

// The user-data code of a key ("com.apple.quicktime.displayname" gives
// ©nam), 0 for keys without one.
uint32_t userDataCode(const std::string& key);
// For each item with a user-data code: its text (type 1) or empty (the
// user-data item is removed).
std::map<uint32_t, std::string> userDataMirror(const std::map<std::string, MetaValue>& items);

}  // namespace vorlan::moveditor
