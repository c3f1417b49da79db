#pragma once

#include "registry/KeyVisit.h"

// Maps every Autorun.inf to a registry location that does not exist, so that Windows takes no
// autorun instructions from drives. A key that cannot be opened writes nothing and is no
// error; a failed write throws RegistryError.
void VaccinateForUSB();

// The one visit VaccinateForUSB makes: the key's unnamed value set to "@SYS:DoesNotExist".
const KeyVisit& VaccineVisit();
