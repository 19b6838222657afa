#pragma once
// The DPP value options of the metadata editor tool: the option rows in the
// order the help lists them, and how each given value reaches the engine's
// DPP editor.
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "trv/dpp.h"
#include "vorlan/tools/orn_cmd_app.h"

namespace vorlan::dpp {

// help, source, root, targetDirectory, override, makeCopy, then the 53 DPP
// value options.
std::span<const tools::OptionRow> editorOptionRows();

// The options' values as the tool's configuration holds them: text, and
// integers read by the configuration's rules (throwing on other text).
struct GivenOptions {
  std::function<bool(const std::string&)> has;
  std::function<std::string(const std::string&)> text;
  std::function<int(const std::string&)> integer;
};

// The first given integer option whose value its item cannot hold (a coded
// byte outside -1 to 255, a copyright year outside 0 to 65535, an AFD code
// outside 0 to 15, a negative frame count, a completion date part beyond its
// field); none when every value fits.
std::optional<std::string> unfitOption(const GivenOptions& given);

// The first given position (lineUpStart, identClockStart) before the file's
// first frame: the editor keeps positions as frames after the start, and
// one before it has no such count.
std::optional<std::string> positionBeforeStart(const GivenOptions& given, int64_t firstFrame);

// Calls the editor's setter of every given DPP option, in the editor's
// order. Texts are UTF-8; in the titles, production number and synopsis
// the placeholders "[series_title]", "[programme_title]", "[episode_title]",
// "[production_number]" and "[synopsis]" are replaced, in that order and
// each at its first occurrence, by the source's current value.
void applyGivenOptions(const GivenOptions& given, TRVDPPInfo& source, TRVDPPInfoEditor& editor);

// The placeholder expansion alone, on wide text.
std::wstring expandPlaceholders(std::wstring text, TRVDPPInfo& source);

}  // namespace vorlan::dpp
