/*
 * Turns locator texts into local paths with uriparser. A FileUri owns one parsed reference
 * together with the text it points into, and every successful parse or resolution ends in
 * ParseText, which replaces both. locatorPath runs the whole chain: parse as a URI, else as a
 * Windows name, resolve a relative result against the holder, then convert to a path.
 */
#include "file_uri.h"

#include <uriparser/Uri.h>

#include <cstdio>
#include <vector>

namespace vorlan::opatom {
namespace {

// text with every byte that keep refuses percent-encoded.
template <typename Keep>
std::string percentEncode(const std::string& text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // char may be signed; without the cast a byte such as 0xC3 would be negative and would not
    // print as the two digits of "%C3".
    const unsigned char c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
      continue;
    }
    char escaped[4];
    std::snprintf(escaped, sizeof(escaped), "%%%02X", c);
    out += escaped;
  }
  return out;
}

// "%" is left alone, so escapes already in the text, such as "%20", are not encoded twice.
std::string percentEncodeHighBytes(const std::string& text) {
  return percentEncode(text, [](unsigned char c) { return c < 0x80; });
}

// Every byte but the unreserved ones and "/" percent-encoded.
std::string encodePath(const std::string& path) {
  // "%" is encoded here, because a local path is plain text: "a%20b" becomes "a%2520b" and decodes
  // back to the same name.
  return percentEncode(path, [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '/';
  });
}

}  // namespace

// Held on the heap and never copied, so that the ranges in uri stay valid as long as text does.
struct FileUri::Parsed {
  UriUriA uri{};
  std::string text;  // the parsed text: the uri points into it
  ~Parsed() { uriFreeUriMembersA(&uri); }
};

// Defined here because unique_ptr needs the complete Parsed type to delete it.
FileUri::FileUri() = default;
FileUri::~FileUri() = default;

// The old reference is dropped first, so a failed parse leaves the object empty.
bool FileUri::ParseText(const std::string& text) {
  parsed_.reset();
  auto p = std::make_unique<Parsed>();
  p->text = percentEncodeHighBytes(text);
  const char* error = nullptr;
  if (uriParseSingleUriA(&p->uri, p->text.c_str(), &error) != URI_SUCCESS) return false;
  if (uriNormalizeSyntaxA(&p->uri) != URI_SUCCESS) return false;
  parsed_ = std::move(p);
  return true;
}

bool FileUri::ParseWindowsPath(const std::string& path) {
  parsed_.reset();
  const std::string encoded = percentEncodeHighBytes(path);
  std::vector<char> out(8 + 3 * encoded.size() + 1);
  if (uriWindowsFilenameToUriStringA(encoded.c_str(), out.data()) != URI_SUCCESS) return false;
  return ParseText(out.data());
}

bool FileUri::ParseLocalPath(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    parsed_.reset();
    return false;
  }
  return ParseText("file://" + encodePath(path));
}

bool FileUri::ResolveAgainst(const FileUri& base) {
  if (!parsed_ || !base.parsed_ || base.IsRelative()) return false;
  UriUriA resolved{};
  if (uriAddBaseUriA(&resolved, &parsed_->uri, &base.parsed_->uri) != URI_SUCCESS) {
    uriFreeUriMembersA(&resolved);
    return false;
  }
  FileUri result;
  result.parsed_ = std::make_unique<Parsed>();
  // The members now belong to result, whose destructor frees them; freeing resolved as well would
  // free them twice.
  result.parsed_->uri = resolved;
  // The resolved ranges may point into the texts of both references, so the result is written out
  // before ParseText drops this one's.
  const std::string text = result.ToText();
  return !text.empty() && ParseText(text);
}

// An empty object counts as relative, so it has no file scheme and cannot serve as a base.
bool FileUri::IsRelative() const { return !parsed_ || parsed_->uri.scheme.first == nullptr; }

bool FileUri::HasFileScheme() const {
  if (IsRelative()) return false;
  const UriTextRangeA& s = parsed_->uri.scheme;
  const std::string scheme(s.first, s.afterLast);
  if (scheme.size() != 4) return false;
  // Setting bit 0x20 folds ASCII capitals: 'F' (0x46) becomes 'f' (0x66).
  for (size_t i = 0; i < 4; ++i)
    if ((scheme[i] | 0x20) != "file"[i]) return false;
  return true;
}

std::string FileUri::ToText() const {
  if (!parsed_) return {};
  int length = 0;
  if (uriToStringCharsRequiredA(&parsed_->uri, &length) != URI_SUCCESS) return {};
  // The length uriparser reports leaves out the terminator, hence the one added here and below.
  std::vector<char> out(static_cast<size_t>(length) + 1);
  if (uriToStringA(out.data(), &parsed_->uri, length + 1, nullptr) != URI_SUCCESS) return {};
  return out.data();
}

std::string FileUri::ToPath() const {
  if (!parsed_ || (!IsRelative() && !HasFileScheme())) return {};
  const std::string text = ToText();
  // Decoding only shortens the text, so its own size plus the terminator is enough.
  std::vector<char> out(text.size() + 1);
  if (IsRelative()) {
    // A reference without scheme: its path, percent-decoded.
    std::copy(text.begin(), text.end(), out.begin());
    out[text.size()] = '\0';
    uriUnescapeInPlaceA(out.data());
    return out.data();
  }
  // "file://localhost/..." names the local machine as "file:///..." does.
  static const std::string kLocalHost = "file://localhost/";
  const std::string local = text.compare(0, kLocalHost.size(), kLocalHost) == 0 ? "file:///" + text.substr(kLocalHost.size()) : text;
  if (uriUriStringToUnixFilenameA(local.c_str(), out.data()) != URI_SUCCESS) return {};
  return out.data();
}

std::string locatorPath(const std::string& url, const std::string& holderPath) {
  FileUri uri;
  if (!uri.ParseText(url)) {
    // A text that already claims to be a file URI is not tried again as a Windows name.
    if (url.rfind("file://", 0) == 0) return {};
    if (!uri.ParseWindowsPath(url)) return {};
  }
  if (!uri.IsRelative() && !uri.HasFileScheme()) return {};
  if (uri.IsRelative()) {
    FileUri base;
    if (!base.ParseLocalPath(holderPath) || !uri.ResolveAgainst(base)) return {};
  }
  return uri.ToPath();
}

}  // namespace vorlan::opatom
