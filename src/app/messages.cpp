#include "messages.h"

namespace {

// The download's words.

// The unpacking's words.

// The shortcuts' words.

// The uninstall's words.

}  // namespace

// The download's messages.

// The unpacking's messages.

// The shortcuts' messages.

// The uninstall's messages.
