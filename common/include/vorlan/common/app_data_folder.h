#pragma once
#include <string>

namespace vorlan {

// The product folder: <home>/Documents/Vorlan/, always ending with '/'.
// <home> is $HOME when set and not empty, else the password entry's home.
// Computing it creates nothing.
std::string appDataFolder();

// The user's home folder as above, ending with '/'.
std::string homeFolder();

}  // namespace vorlan
