// The integer package ids against the package constants they stand for: an
// id that differs would send a package to another package's post-install
// work, or to none.
#include "media/packageids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "foundation/constants.h"

namespace dzv {
namespace {

// Each pair joins a pkg:: integer id with the string constant of the same package. The test fails
// when the id's decimal text differs from that constant or when two pairs share an id. Only ids
// listed in this table are checked.
TEST(PackageIds, EachIsTheNumberOfItsPackageConstant) {
    // Adding a package means adding its id and constant here; a pair left out is covered neither
    // by the text comparison nor by the duplicate check.
    const std::pair<int, std::string> ids[] = {
        {pkg::HMDB, HMDB_PKG},
        {pkg::DM2DB, DM2DB_PKG},
        {pkg::LGSVRDB, LGSVRDB_PKG},
        {pkg::WFENGINEDB, WFENGINEDB_PKG},
        {pkg::NLCLOUDDB, NLCLOUDDB_PKG},
        {pkg::HISTDB, HISTDB_PKG},
        {pkg::RSCMGRDB, RSCMGRDB_PKG},
        {pkg::AUDITDB, AUDITDB_PKG},
        {pkg::CACHEDB, CACHEDB_PKG},
        {pkg::TEMPLATEDB, TEMPLATEDB_PKG},
        {pkg::APPSTUDIODB, APPSTUDIODB_PKG},
        {pkg::FILESYSTEM_CORE, FILESYSTEM_CORE_PKG},
        {pkg::BASE0, BASE0_PKG},
        {pkg::APPBASE, APPBASE_PKG},
        {pkg::HM, HM_PKG},
        {pkg::WFENGINE, WFENGINE_PKG},
        {pkg::HM_FAILOVER, HM_FAILOVER_PKG},
        {pkg::DOMINO_DATABASE, DOMINO_DATABASE_PKG},
        {pkg::DOMINO_DOCUMENT, DOMINO_DOCUMENT_PKG},
        {pkg::DOMINO_MAILBOX, DOMINO_MAILBOX_PKG},
        {pkg::FILESYSTEM, FILESYSTEM_PKG},
        {pkg::PROXY_FILESYSTEM, PROXY_FILESYSTEM_PKG},
        {pkg::SERVERLESS_DATA_MANAGER, SERVERLESS_DATA_MANAGER_PKG},
        {pkg::IMAGE_LEVEL, IMAGE_LEVEL_PKG},
        {pkg::SCSI_DRIVER, SCSI_DRIVER_PKG},
        {pkg::CONTENT_ANALYZER, CONTENT_ANALYZER_PKG},
        {pkg::FILE_ARCHIVER, FILE_ARCHIVER_PKG},
        {pkg::MEDIA_EXPLORER, MEDIA_EXPLORER_PKG},
        {pkg::CDR, CDR_PKG},
        {pkg::FLEETZONE_CONSOLE, FLEETZONE_CONSOLE_PKG},
        {pkg::KESTREL, KESTREL_PKG},
        {pkg::NOVELL_OES_FS, NOVELL_OES_FS_PKG},
        {pkg::IMAGE_LEVEL_PROXY, IMAGE_LEVEL_PROXY_PKG},
        {pkg::DOCUMENTUM, DOCUMENTUM_PKG},
        {pkg::EDC, EDC_PKG},
        {pkg::SAP_ARCHIVE, SAP_ARCHIVE_PKG},
        {pkg::RESOURCE_PACK, RESOURCE_PACK_PKG},
        {pkg::WEBCONSOLE, WEBCONSOLE_PKG},
        {pkg::VIRTUAL_SERVER, VIRTUAL_SERVER_PKG},
        {pkg::IBMi_FS, IBMi_FS_PKG},
        {pkg::OPENVMS_FS, OPENVMS_FS_PKG},
        {pkg::STORAGE_POOL, STORAGE_POOL_PKG},
        {pkg::CLOUD_CONNECTOR, CLOUD_CONNECTOR_PKG},
        {pkg::TESTAUTOMATION, TESTAUTOMATION_PKG},
        {pkg::NLPYSDK, NLPYSDK_PKG},
        {pkg::FUSION, FUSION_PKG},
        {pkg::INDEX_GATEWAY, INDEX_GATEWAY_PKG},
        {pkg::HIGH_AVAILABILITY_COMPUTING, HIGH_AVAILABILITY_COMPUTING_PKG},
        {pkg::CONTENT_EXTRACTOR, CONTENT_EXTRACTOR_PKG},
        {pkg::WEB_SERVER, WEB_SERVER_PKG},
        {pkg::METRICS_SERVER, METRICS_SERVER_PKG},
        {pkg::CLOUD_SERVICE, CLOUD_SERVICE_PKG},
        {pkg::INFORMIX, INFORMIX_PKG},
        {pkg::SYBASE, SYBASE_PKG},
        {pkg::ORACLE, ORACLE_PKG},
        {pkg::SAP_ORACLE, SAP_ORACLE_PKG},
        {pkg::SAP_MAXDB, SAP_MAXDB_PKG},
        {pkg::DB2, DB2_PKG},
        {pkg::MYSQL, MYSQL_PKG},
        {pkg::POSTGRESQL, POSTGRESQL_PKG},
        {pkg::SAP_HANA, SAP_HANA_PKG},
        {pkg::CASSANDRA, CASSANDRA_PKG},
        {pkg::SQL_SERVER, SQL_SERVER_PKG},
        {pkg::MONGODB_APA, MONGODB_APA_PKG},
        {pkg::HADOOP, HADOOP_PKG},
        {pkg::MEDIAAGENT, MEDIAAGENT_PKG},
        {pkg::NDMP_REMOTE_SERVER, NDMP_REMOTE_SERVER_PKG},
        {pkg::NAS_RESTORE_ENABLER, NAS_RESTORE_ENABLER_PKG},
        {pkg::SAN_STORAGE_SERVER, SAN_STORAGE_SERVER_PKG},
        {pkg::MEDIAAGENT_CORE, MEDIAAGENT_CORE_PKG},
        {pkg::INDEXSTORE, INDEXSTORE_PKG},
        {pkg::NETWORK_STORAGER_SERVER, NETWORK_STORAGER_SERVER_PKG},
        {pkg::ZORBIT, ZORBIT_PKG},
        {pkg::ENTERPRISE_APPS, ENTERPRISE_APPS_PKG},
        {pkg::DATA_ANALYSIS_TOOLKIT, DATA_ANALYSIS_TOOLKIT_PKG},
        {pkg::MESSAGE_QUEUE, MESSAGE_QUEUE_PKG},
        {pkg::MONGODB, MONGODB_PKG},
        {pkg::DVDROOT, DVDROOT_PKG},
        {pkg::OSSSPEC, OSSSPEC_PKG},
    };
    // Holds the ids met so far, so that a repeat is caught wherever it appears in the table.
    std::set<int> seen;
    for (const auto& [id, text] : ids) {
        // The comparison is textual: std::to_string gives the plain decimal form, so a constant
        // with padding, spaces or a sign would fail against an id of equal value.
        EXPECT_EQ(std::to_string(id), text);
        // set::insert reports second == false for an id already present, and the id is printed to
        // name the duplicate.
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
}

}  // namespace
}  // namespace dzv
