// What the sysop's settings say to the door itself, over what a BBS's drop
// file says: the BBS name to show and the caller's terminal language; and
// the inactivity limit.
#pragma once

#include <string>

// GHOULRUN_BBS_NAME (bbs_name in the settings file): the name the goodbye
// shows instead of the drop file's; "" when not set.
std::string SettingBbsName();

// GHOULRUN_TERMINAL (terminal): "ansi" (ANSI cursor codes, no question),
// "avatar" (AVATAR cursor codes, no question) or "ask" (the ANSI question),
// instead of what the drop file says; "" when not set.
std::string SettingTerminal();

// GHOULRUN_IDLE_MINUTES (idle_minutes): how long a caller may send nothing
// before the call ends, in minutes (a fraction allowed); 0 when not set,
// which is no limit.
double SettingIdleMinutes();
