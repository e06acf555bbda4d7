#pragma once
// Written by the build (cmake/BuildInfo.cmake): the version, and the source tree it was built
// from.
extern const char kQuorvaneVersion[];
extern const char kQuorvaneBuild[];  // "d899674-dirty, 2026-12-18": git describe, commit date
