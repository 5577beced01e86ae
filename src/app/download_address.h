#pragma once
// The fixed address of the game's archive on the download server.
extern const char* const downloadAddress;
