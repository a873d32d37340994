// The whole scenario through the four entry points: a file made by hand and
// probed, then files created, appended to, inserted into, replaced in and
// deleted from at every depth the filter writes, each state read back by the
// filter and by the system's cursor loader; then requests that must fail.
#ifndef QVF_WINTEST_SCENARIO_H
#define QVF_WINTEST_SCENARIO_H

#include <string>

#include "HostImages.h"

void runScenario(const Entries& entries, const std::wstring& folder);

#endif
