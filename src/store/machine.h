// The machine folder (records kept for a machine-wide scheduled check), the
// question whether this account owns it, and the user's home folder.
#ifndef KELT_STORE_MACHINE_H_
#define KELT_STORE_MACHINE_H_

#include <optional>
#include <string>

namespace store {

// The machine folder: fixed and absolute, so the folder a run is started
// from can never supply a machine record.
std::string MachineDir();
// The machine folder joined with "records".
std::string MachineRecords();
// Whether this account can write the machine folder; probed once.
bool OwnsMachine();
// A run started by a machine-wide scheduled job: KELT_SCHEDULED is "1" and
// this account owns the machine folder.
bool KeepsMachineRecord();
// The home folder: $HOME, else the password database; none when neither
// gives an absolute path.
std::optional<std::string> HomeDir();

// Test seams: a machine folder of the test's own (also forgets the probe's
// answer), and a home folder that overrides the environment (an empty text
// meaning that there is none). Reset restores the real ones.
void SetMachineDirForTest(const std::string& dir);
void SetHomeForTest(std::optional<std::string> home);
void ResetPlacesForTest();

}  // namespace store

#endif  // KELT_STORE_MACHINE_H_
