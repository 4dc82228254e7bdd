// The package ids as integers, for `switch` statements and tables keyed by
// package: pkg::FILESYSTEM_CORE is the id of FILESYSTEM_CORE_PKG ("1002") of
// foundation/constants.h, and so on for every package constant there. The
// ids travel as text everywhere else; parse one with parseInt.
#pragma once

namespace dzv::pkg {

// HMDB through APPSTUDIODB fill 851 to 861 with no gap, which is the exact range
// isManagementServerDbPackage in packages.cpp accepts. getPkgMenuList hides these ids from
// non-root installs, and updatePackageInformation never copies them into the installed catalogue.
// A new id added inside that range gets the same handling.
constexpr int HMDB = 851;
constexpr int DM2DB = 852;
constexpr int LGSVRDB = 853;
constexpr int WFENGINEDB = 854;
constexpr int NLCLOUDDB = 855;
constexpr int HISTDB = 856;
constexpr int RSCMGRDB = 857;
constexpr int AUDITDB = 858;
constexpr int CACHEDB = 859;
constexpr int TEMPLATEDB = 860;
constexpr int APPSTUDIODB = 861;
// Every value here is distinct, so each one can be a case label in a single switch. The ids leave
// wide gaps, such as 1005 to 1019, so a table keyed by id needs a map, or an array sized to the
// largest id.
constexpr int FILESYSTEM_CORE = 1002;
constexpr int BASE0 = 1003;
constexpr int APPBASE = 1004;
constexpr int HM = 1020;
constexpr int WFENGINE = 1023;
constexpr int HM_FAILOVER = 1024;
constexpr int DOMINO_DATABASE = 1051;
constexpr int DOMINO_DOCUMENT = 1052;
constexpr int DOMINO_MAILBOX = 1053;
constexpr int FILESYSTEM = 1101;
constexpr int PROXY_FILESYSTEM = 1102;
constexpr int SERVERLESS_DATA_MANAGER = 1103;
constexpr int IMAGE_LEVEL = 1104;
constexpr int SCSI_DRIVER = 1105;
constexpr int CONTENT_ANALYZER = 1108;
constexpr int FILE_ARCHIVER = 1109;
constexpr int MEDIA_EXPLORER = 1110;
constexpr int CDR = 1114;
constexpr int FLEETZONE_CONSOLE = 1118;
constexpr int KESTREL = 1119;
constexpr int NOVELL_OES_FS = 1121;
constexpr int IMAGE_LEVEL_PROXY = 1125;
constexpr int DOCUMENTUM = 1126;
constexpr int EDC = 1128;
constexpr int SAP_ARCHIVE = 1129;
constexpr int RESOURCE_PACK = 1130;
constexpr int WEBCONSOLE = 1135;
constexpr int VIRTUAL_SERVER = 1136;
constexpr int IBMi_FS = 1137;
constexpr int OPENVMS_FS = 1138;
constexpr int STORAGE_POOL = 1139;
constexpr int CLOUD_CONNECTOR = 1140;
constexpr int TESTAUTOMATION = 1153;
constexpr int NLPYSDK = 1154;
constexpr int FUSION = 1155;
constexpr int INDEX_GATEWAY = 1156;
constexpr int HIGH_AVAILABILITY_COMPUTING = 1157;
constexpr int CONTENT_EXTRACTOR = 1173;
constexpr int WEB_SERVER = 1174;
constexpr int METRICS_SERVER = 1177;
constexpr int CLOUD_SERVICE = 1178;
constexpr int INFORMIX = 1201;
constexpr int SYBASE = 1202;
constexpr int ORACLE = 1204;
constexpr int SAP_ORACLE = 1205;
constexpr int SAP_MAXDB = 1206;
constexpr int DB2 = 1207;
constexpr int MYSQL = 1208;
constexpr int POSTGRESQL = 1209;
constexpr int SAP_HANA = 1210;
constexpr int CASSANDRA = 1211;
constexpr int SQL_SERVER = 1212;
constexpr int MONGODB_APA = 1281;
constexpr int HADOOP = 1282;
constexpr int MEDIAAGENT = 1301;
constexpr int NDMP_REMOTE_SERVER = 1302;
constexpr int NAS_RESTORE_ENABLER = 1303;
constexpr int SAN_STORAGE_SERVER = 1304;
constexpr int MEDIAAGENT_CORE = 1305;
constexpr int INDEXSTORE = 1306;
// 1307 is also NETWORK_STORAGE_SERVER_PKG in packages.cpp. For this id, updatePackageInformation
// deletes the pkg and pkginfo elements from the installed catalogue instead of refreshing them
// from the medium.
constexpr int NETWORK_STORAGER_SERVER = 1307;
constexpr int ZORBIT = 1401;
constexpr int ENTERPRISE_APPS = 1520;
constexpr int DATA_ANALYSIS_TOOLKIT = 1601;
constexpr int MESSAGE_QUEUE = 1602;
constexpr int MONGODB = 1604;
constexpr int DVDROOT = 1902;
constexpr int OSSSPEC = 1903;

}  // namespace dzv::pkg
