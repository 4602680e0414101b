#pragma once
// subscribe_quotes (declared in commands/commands.h): asks the broker to send quotes for some symbols;
// the quotes themselves arrive later as price updates on the broker's event stream.

#include "commands/commands.h"
