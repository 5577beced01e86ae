#pragma once
// Where a library tells what it did, line by line, for the run's log that
// support reads. A line says what happened in a few words and holds nothing
// secret: no credentials, no query string.

#include <functional>
#include <string>

// May be empty: nothing is logged then. Called on the thread doing the work.
using LogLine = std::function<void(const std::string& line)>;
