#pragma once
// libre and librem, for the sources of this folder only; the target carries the compile
// definitions their headers need.
#include <re.h>
#include <rem.h>
