#pragma once

// The error types are the base layer's: every layer raises them.
#include "base/Exception.h"
