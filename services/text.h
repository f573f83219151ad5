#pragma once
// A text: 8-bit character codes (code page 437) with a 16-bit length; positions count from 1.
#include <string>

using Text = std::string;
