// The interactive uninstall: instance, kind of removal, packages,
// confirmation, progress and summary screens in the console wizard.
#pragma once

namespace dzv {

// Runs the uninstall wizard in the console. Throws when the removal failed,
// was refused on the way out or the user quit (nothing is removed then).
void runUninstallScreens();

}  // namespace dzv
