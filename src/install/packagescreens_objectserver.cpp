// The per-package screens of the archive object server: its PostgreSQL
// database (directory, port, superuser password), the object store's account
// and end point, the web service's port and address, the content store cache.
#include "foundation/constants.h"
#include "foundation/localization.h"
#include "foundation/strutil.h"
#include "install/installerprocess.h"
#include "install/installui_support.h"
#include "install/packagescreens.h"
#include "installmodel/answers.h"
#include "wizard/render.h"

namespace dzv {

using namespace installui_detail;

namespace {

// Returns empty text when the silent answer is absent, so a screen's default field starts blank
// instead of the constructor failing.
std::string silentText(const char* name) { return silentArg(name).value_or(""); }

}  // namespace

postGresThirdPartyInstallDir::postGresThirdPartyInstallDir()
    : PackageInputScreen("PG_INSTALLDIR_TITLE", "PG_INSTALLDIR_MESSAGE", {{"PG_INSTALLDIR_LABEL"}}) {
    // The default comes from the silent answer postGresInstallDir and stays empty when the answer
    // file has none.
    setDefaults({silentText("postGresInstallDir")});
}

ScreenResult postGresThirdPartyInstallDir::submit(const std::vector<std::string>& v) {
    // v[0] is the screen's only field; checking and storing it are left to proc() for this node.
    return proc().postGresThirdPartyInstallDir(v[0], node);
}

postGresPort::postGresPort() : PackageInputScreen("PG_PORT_TITLE", "PG_PORT_MESSAGE", {{"PG_PORT_LABEL"}}) {
    // The port default is the fixed value 5432 and is not read from the silent answers, unlike the
    // other screens here.
    setDefaults({"5432"});
}

ScreenResult postGresPort::submit(const std::vector<std::string>& v) { return proc().postGresPort(v[0], node); }

postGresPassword::postGresPassword()
    : PackageInputScreen("PG_PWD_TITLE", "PG_PWD_MESSAGE", {{"PG_PWD_LABEL", true}, {"PG_PWD_CONFIRM_LABEL", true}}) {
    // Neither password field is prefilled, so the user always types both the password and its
    // confirmation.
    setDefaults({});
}

ScreenResult postGresPassword::submit(const std::vector<std::string>& v) {
    // Both texts are passed on: v[0] the password and v[1] its confirmation, in label order;
    // comparing them is left to proc().
    return proc().postGresPassword(v[0], v[1], node);
}

edgeCredentialAndEdgePoint::edgeCredentialAndEdgePoint()
    : PackageInputScreen("EDGE_CONFIG_TITLE", "EDGE_CONFIG_MESSAGE",
                         {{"EDGE_USER_LABEL"}, {"EDGE_PWD_LABEL", true}, {"EDGE_PWD_CONFIRM_LABEL", true},
                          {"EDGE_ENDPOINT_LABEL"}}) {
    // The answer file's password is in an encrypted form; the confirmation is
    // only asked on the screen.
    const std::string pwd = silentText("edgePwd");
    // Defaults follow the label order of user, password, confirmation and end point; the same pwd
    // fills both password fields so an answer-file run passes the confirmation check.
    setDefaults({silentText("edgeUser"), pwd, pwd, silentText("edgeEndpoint")});
}

ScreenResult edgeCredentialAndEdgePoint::submit(const std::vector<std::string>& v) {
    // v[0] to v[3] are user, password, confirmation and end point in the order the labels are
    // declared above.
    return proc().edgeCredentialAndEdgePoint(v[0], v[1], v[2], v[3], ActionOnly, node);
}

tomCatWebServicePort::tomCatWebServicePort()
    : PackageInputScreen("TOMCAT_PORT_TITLE", "TOMCAT_PORT_MESSAGE", {{"TOMCAT_PORT_LABEL"}}) {
    setDefaults({silentText("tomCatWebServicePort")});
}

ScreenResult tomCatWebServicePort::submit(const std::vector<std::string>& v) {
    return proc().tomCatWebServicePort(v[0], node);
}

tomCatWebServiceURL::tomCatWebServiceURL()
    : PackageInputScreen("TOMCAT_URL_TITLE", "TOMCAT_URL_MESSAGE", {{"TOMCAT_URL_LABEL"}}) {
    setDefaults({silentText("tomCatWebServiceURL")});
}

ScreenResult tomCatWebServiceURL::submit(const std::vector<std::string>& v) {
    return proc().tomCatWebServiceURL(v[0], node);
}

contentStoreCache::contentStoreCache()
    : PackageInputScreen("CONTENT_STORE_TITLE", "CONTENT_STORE_MESSAGE", {{"CONTENT_STORE_LABEL"}}) {
    // The default depends on the installDir answer, so it is worked out here at construction
    // through initialize().
    initialize();
}

void contentStoreCache::initialize() {
    const std::string base = inputs().text("installDir").value_or("");
    // For an installDir answer of "/opt/x" the default is "/opt/x/ContentStoreCache"; with no
    // install directory the field stays empty rather than becoming "/ContentStoreCache".
    setDefaults({base.empty() ? std::string() : base + "/ContentStoreCache"});
}

ScreenResult contentStoreCache::submit(const std::vector<std::string>& v) {
    return proc().contentStoreCache(v[0], node);
}

}  // namespace dzv
