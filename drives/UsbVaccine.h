#pragma once

// Maps every Autorun.inf to a registry location that does not exist, so that Windows takes no
// autorun instructions from drives. A key that cannot be opened writes nothing and is no
// error; a failed write throws RegistryError.
void VaccinateForUSB();
