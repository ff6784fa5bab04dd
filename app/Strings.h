// The text table lives in ui/Strings.h; this name is kept for the settings
// code, which includes it for the current language.
#pragma once
#include "ui/Strings.h"
