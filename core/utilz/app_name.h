// The application's own name, set by every program of it before anything asks for a standard
// folder: the configuration folder (where the store key file and the preferences live) then
// follows the application, not the name of the executable file.
#pragma once

inline constexpr const char* kAppName = "vornel";

// Sets the running QCoreApplication's name to kAppName (no organisation: the folder is
// "<XDG_CONFIG_HOME>/vornel").
void applyAppName();
