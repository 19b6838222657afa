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

// Calls the editor's setter of every given DPP option, in the editor's
// order. Texts are UTF-8; in the titles, production number and synopsis
// the placeholders "[series_title]", "[programme_title]", "[episode_title]",
// "[production_number]" and "[synopsis]" are replaced, in that order and
// each at its first occurrence, by the source's current value.
void applyGivenOptions(const GivenOptions& given, TRVDPPInfo& source, TRVDPPInfoEditor& editor);

// The placeholder expansion alone, on wide text.
std::wstring expandPlaceholders(std::wstring text, TRVDPPInfo& source);

}  // namespace vorlan::dpp
