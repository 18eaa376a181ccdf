#pragma once
// The process-wide state of kiv_settings as a fresh process has it: no settings map loaded
// and no database opened. A case that loads settings or opens the database holds a
// ScopedGlobals (a fixture member or a local), and the state is fresh again when it ends.

#include "kiv_settings/lib.hpp"
#include "kiv_settings/sqlite/db.hpp"
#include "test_support/scoped_reset.hpp"

namespace kiv_settings::testing {

inline void reset_globals() {
  SETTINGS_DATA()->unload_for_tests();
  sqlite::reset_database_for_tests();
}

using ScopedGlobals = test_support::ScopedReset<&reset_globals>;

}  // namespace kiv_settings::testing
