#pragma once
// A taskbar list of the test's own, which the program's CoCreateInstance of
// CLSID_TaskbarList gets in this process once it is registered: it records
// the progress states and values it is given.

#include <string>
#include <vector>

// Registers the stand-in for this thread's apartment (COM initialised as a
// single-threaded apartment first); it stays for the program's life.
void registerStandInTaskbar();

// "state N" (a TBPF_ flag value) and "value DONE/TOTAL", in order.
std::vector<std::string>& taskbarCalls();
