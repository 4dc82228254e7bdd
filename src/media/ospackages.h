// Operating system packages carried by archives of the medium (installed
// with yum from the unpacked directory), and the check of the installed Java
// runtime against the one the medium carries.
#pragma once

#include <string>

namespace dzv {

// ---- Packages carried by archives ---------------------------------------------

// Installs every "*rpm" file of the directory with yum from the local cache
// (no shell; the directory is the child's working directory). False, logged,
// when yum fails.
bool install_rpm_as_localinstall(const std::string& dir);
// Keeps the packages that "rpmtoOSmap.xml" lists for this distribution's major
// version, removes the other files and installs the kept ones. Does nothing
// (true) while updates are being removed.
bool run_yum_localinstall_fromdir(const std::string& dir);

// True when the instance's runtime (jre/bin/java) reports a newer version
// than the JAVA_VERSION the runtime archive carries.
bool isInstalledJREVersionHigher(const std::string& jreArchive, const std::string& installDir);

}  // namespace dzv
