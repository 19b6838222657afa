#pragma once
// Names built from a pattern and facts of one source file:
//   [tapeName]                 the source's tape id
//   [filename]                 the source file's name without its extension
//   [dirname], [../dirname]... the folder holding the source, one level
//                              further up for each "../"
// Anything else is copied unchanged. Paths are split at '/'.
#include <optional>
#include <string>

class TRVFileInfo;

namespace vorlan::tools {

class NameTemplate {
 public:
  // tapeId is empty when there is no file information for the source.
  // sourceFolder is the folder that holds the source; when empty, the
  // current working folder is taken.
  NameTemplate(std::string sourcePath, std::optional<std::string> tapeId, std::string sourceFolder);

  // Reads the tape id from an opened source (null: no file information).
  static NameTemplate forSource(const std::string& sourcePath, TRVFileInfo* info, const std::string& sourceFolder);

  // The pattern with every placeholder filled in; no extension is added.
  std::string expand(const std::string& pattern) const;

  // expand() for a name to create inside a chosen folder: empty when the
  // result is empty, ".", or holds a '/' or "..", so that no outside text
  // (pattern, tape id, folder names) can lead out of that folder.
  std::optional<std::string> expandTargetName(const std::string& pattern) const;

  std::string replaceTapeName(const std::string& text) const;
  std::string replaceFilename(const std::string& text) const;
  std::string replaceDirname(const std::string& text) const;

 private:
  std::string sourcePath_;
  std::optional<std::string> tapeId_;
  std::string sourceFolder_;  // always ends with '/'
};

// A single file or folder name: not empty, not "." or "..", no '/' or NUL.
bool isSafeTargetName(const std::string& name);

}  // namespace vorlan::tools
