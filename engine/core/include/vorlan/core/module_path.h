#pragma once
// Where the engine library lies: the plug-in folder is "plugin" beside it,
// whatever the process's or the working folder.
#include <string>

namespace vorlan::core {

// The absolute path of the file that holds the engine's code.
std::string getModulePath();

// Everything of modulePath up to and including its last '/', then "plugin";
// just "plugin" for a path without a separator.
std::string pluginFolderFor(const std::string& modulePath);

}  // namespace vorlan::core
