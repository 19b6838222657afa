#pragma once
// One parsed URI reference (uriparser) for the file locators of OP-Atom
// clips: locator texts, Windows file names and the file URIs of local paths.
#include <memory>
#include <string>

namespace vorlan::opatom {

class FileUri {
 public:
  FileUri();
  ~FileUri();
  FileUri(const FileUri&) = delete;
  FileUri& operator=(const FileUri&) = delete;

  // Parses text as a URI reference and normalises its syntax. Bytes above
  // 0x7f are taken as they stand (percent-encoded first).
  bool ParseText(const std::string& text);
  // Turns a Windows file name ("C:\dir\a.mxf") into a file URI and parses it.
  bool ParseWindowsPath(const std::string& path);
  // The file URI of a local absolute path (UTF-8).
  bool ParseLocalPath(const std::string& path);
  // Resolves this relative reference against an absolute base.
  bool ResolveAgainst(const FileUri& base);

  bool IsRelative() const;
  bool HasFileScheme() const;
  // The local path (UTF-8, percent-decoded) of a file URI or of a
  // reference without scheme; empty for any other scheme.
  std::string ToPath() const;
  std::string ToText() const;

 private:
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
};

// The local path a NetworkLocator's URL names, relative references resolved
// against the file that holds the locator; empty when the text is no file
// locator.
std::string locatorPath(const std::string& url, const std::string& holderPath);

}  // namespace vorlan::opatom
