#pragma once

#include <optional>

#include "base/ActionFailure.h"
#include "registry/KeyVisit.h"

// Maps every Autorun.inf to a registry location that does not exist, so that Windows takes no
// autorun instructions from drives: VaccineVisit run as every visit runs (RunVisit), so a mapping
// already in place is not written again. A key that can be neither opened nor created writes
// nothing and comes back as the failure; a failed write throws RegistryError.
std::optional<ActionFailure> VaccinateForUSB();

// The one visit VaccinateForUSB makes: the key's unnamed value set to "@SYS:DoesNotExist".
const KeyVisit& VaccineVisit();

// Whether the mapping is in place as VaccinateForUSB leaves it; read without changing anything.
bool VaccineSet();
