#pragma once
// The kinds of line a Quorvane program offers in lines.ini.

namespace tapi {

// Registers every built-in `type`; the front ends call it before their first session.
void RegisterBuiltInLineProviders();

}  // namespace tapi
