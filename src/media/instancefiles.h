// The files that make an instance of the install directory: templates, the
// instance environment file, the branding files, the service control and
// `detect` scripts, and the registry files of an image staged in place.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/transferreport.h"
#include "media/transfersettings.h"

namespace dzv {

// ---- Instance files ----------------------------------------------------------

// Produces the template's output (the path without ".tmpl"), recording its
// file type in `report` (the caller applies it, applyToRun).
bool replacetmplstrings(const std::string& templatePath, const TransferSettings& settings,
                        TransferReport& report);
// The instance environment file (ORVANE_VM, ORVANE_INST, NLREG, ORVANE_USER).
bool createvmfile(const std::string& path, const TransferSettings& settings);
// The `name="value"; export name` lines of the values; nullopt (logged) when
// a value cannot be written inside double quotes (quotes, "$", "`", "\\",
// control characters).
std::optional<std::string> shellAssignments(const std::vector<std::pair<std::string, std::string>>& values,
                                            const std::string& path);
// The installed branding file: one `name="value"; export name` line per
// detail of the brand, the name being the detail's name without its first
// "_"-separated part (BRAND_SSCRIPT -> SSCRIPT, BRAND_OI_ID -> OI_ID).
bool createBrandingFile(const std::string& path, const std::vector<std::pair<std::string, std::string>>& details);

// Makes sure that the install directory's branding files and `installer/pkginfo`
// placeholder exist: `installer/branding` is written from the brand's details
// when it is missing, when its SSCRIPT cannot be read or is "torvale", and
// copied to the install directory's `branding` then (and whenever that copy is
// missing). False when a file cannot be written or the brand's details are
// needed and unknown. The copy's file type goes in `report`.
bool createInstallerFiles(const TransferSettings& settings, TransferReport& report);

// Installs the service control script `Base/Orvane` under the brand's script
// name (plus the maker's own names for those brands or OEM id 119): as
// `Base/<name>` (not on a client of a shared install location) and, when the
// process runs as the super-user and the system command directory is
// writable, there with mode 0755. False when a copy failed or a name is not
// a plain file name.
bool copyBrandFiles(const std::string& brandName, const TransferSettings& settings);
// Writes `installer/dtct` from the lines of the dodaziveva script that begin
// with "#DTCT" (without those five characters; not on a client of a shared
// install location) and installs a non-empty one as `installer/detect` and as
// `detect` in the system's or the user's directory, mode 0755. A failure of
// that last copy is logged only.
bool updateDetectScript(const std::string& dodazivevaPath, const TransferSettings& settings);
// Brings the registry files of a staged image configured in place (below
// `<install dir>/Orvane/<instance>`) into the real registry: the staging
// directory recorded in the image is replaced by the install directory in the
// ledgers, then the transaction ledger and, per package, the update records,
// cumulative update content and (when every update they name is among
// `installedUpdates`, the updates of the update history) the update pack
// records are copied. False when any copy fails.
bool transformAndCopyRegistryFiles(const std::vector<std::string>& pkgIDs,
                                   const std::vector<std::string>& installedUpdates,
                                   const TransferSettings& settings);

}  // namespace dzv
